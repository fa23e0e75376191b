#pragma once
// What the client must send, checked request by request: method and path,
// headers, compact JSON with the keys in their fixed order and of their
// types, batch limits, upload order and the full answer a new device asks
// for first. A request that breaks a rule is refused with 400 and the rule.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/fake-service/state.h"

namespace fake_service {

// A form-encoded query ("+" a space, %XX a byte) as pairs, in order.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);

// The rule the request breaks, or none. Reads the state only.
std::optional<std::string> contract_violation(const Seen& request, const State& state);

}  // namespace fake_service
