#pragma once
// The first and last steps every record reader shares: a record must be an
// object (the message names the record), and a reader's first failure
// becomes the record's error.

#include <string>

#include "tracker-core/json.h"

namespace tracker_core::json {

bool is_record(Value v, const char* what, std::string& err);
bool done(const Reader& r, std::string& err);

}  // namespace tracker_core::json
