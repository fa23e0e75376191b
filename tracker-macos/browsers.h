#pragma once
// Web browsers by bundle identifier.

#include <string_view>

namespace tracker_macos::browsers {

// True for a listed identifier or one that continues it after a dot (a
// browser's own variants), compared in ASCII lower case.
bool is_browser(std::string_view bundle_id);

}  // namespace tracker_macos::browsers
