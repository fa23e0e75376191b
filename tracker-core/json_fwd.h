#pragma once
// The JSON types by name only, for headers that declare how a record is read
// or written. json.h pulls in both JSON libraries (some 200 000 lines once
// preprocessed); only the .cpp files that read or write include it.

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace simdjson::dom {
class element;
}

namespace tracker_core::json {

using Value = simdjson::dom::element;
using Out = nlohmann::ordered_json;

struct Error {
  std::string message;
};

class Reader;

}  // namespace tracker_core::json
