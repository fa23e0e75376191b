#pragma once
// Error-report texts cleaned of personal details before they leave the machine.

#include <optional>
#include <string>
#include <string_view>

namespace tracker_core::reports {

// Replaces the user folder after "/Users/", "\Users\" or "/home/" and the
// account name with "[user]", and e-mail addresses with "[email]".
std::string clean_report_text(std::string_view text, std::optional<std::string_view> account_name);

}  // namespace tracker_core::reports
