#pragma once
// Periods of input that did not count as the person's (programs posting
// input, machine-like input, pointer motion or lone keys long after the last
// real input), kept for a manager to review with only their reason and times.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tracker-core/json.h"

namespace tracker_core {

enum class UnusualReason {
  ProgramInput,  // programs posted input
  MachineInput,  // input looked machine-made
  PointerOnly,   // pointer motion long after the last real input
  SingleKeys,    // lone key presses long after the last real input
};

std::string_view to_text(UnusualReason reason);
// Exactly the four texts; anything else is none.
std::optional<UnusualReason> parse_unusual_reason(std::string_view text);
// The reason's text, or null when there is none.
json::Out reason_json(std::optional<UnusualReason> reason);

// One period of unusual input. Stored as an upsert by id: later copies of the
// same period only set its end.
struct Unusual {
  std::optional<std::int64_t> ended;  // none while open
  std::optional<std::string> detail;  // the automation program, program input only
  std::string id;
  std::string session;
  std::int64_t started = 0;
  UnusualReason reason = UnusualReason::ProgramInput;

  friend bool operator==(const Unusual&, const Unusual&) = default;
};

}  // namespace tracker_core
