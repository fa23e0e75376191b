#include "tracker-core/unusual.h"

namespace tracker_core {

std::string_view to_text(UnusualReason reason) {
  switch (reason) {
    case UnusualReason::ProgramInput: return "program_input";
    case UnusualReason::MachineInput: return "machine_input";
    case UnusualReason::PointerOnly: return "pointer_only";
    case UnusualReason::SingleKeys: return "single_keys";
  }
  return "program_input";
}

std::optional<UnusualReason> parse_unusual_reason(std::string_view text) {
  for (auto r : {UnusualReason::ProgramInput, UnusualReason::MachineInput, UnusualReason::PointerOnly,
                 UnusualReason::SingleKeys}) {
    if (to_text(r) == text) return r;
  }
  return std::nullopt;
}

json::Out reason_json(std::optional<UnusualReason> reason) {
  if (!reason) return nullptr;
  return std::string(to_text(*reason));
}

}  // namespace tracker_core
