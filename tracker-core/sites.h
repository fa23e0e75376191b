#pragma once
// Sites (lower-case host names) from what a browser shows in its address field.

#include <optional>
#include <string>
#include <string_view>

namespace tracker_core::sites {

// True when the text has the shape of an http(s) address or a bare host name
// of two or more labels.
bool looks_like_address(std::string_view text);

// The lower-case host of an address without one leading "www.", or none when
// the text is no http(s) address or its host has no ".".
std::optional<std::string> site_from_address(std::string_view text);

}  // namespace tracker_core::sites
