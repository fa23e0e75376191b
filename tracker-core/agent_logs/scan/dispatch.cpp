// Which kernel runs: the widest this machine has, found once.
#include "tracker-core/agent_logs/scan/escapes.h"

namespace tracker_core::agent_logs::scan {

EscapeCheck widest_escape_check() {
#ifdef TRACKER_SCAN_X86
  static const EscapeCheck widest = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")
                                        ? EscapeCheck::Avx512
                                        : __builtin_cpu_supports("avx2") ? EscapeCheck::Avx2 : EscapeCheck::Bytewise;
  return widest;
#else
  return EscapeCheck::Bytewise;
#endif
}

StructurePass widest_pass() {
#ifdef TRACKER_SCAN_X86
  static const StructurePass widest = widest_escape_check() == EscapeCheck::Avx512 && __builtin_cpu_supports("pclmul")
                                          ? StructurePass::Fused
                                          : StructurePass::Separate;
  return widest;
#else
  return StructurePass::Separate;
#endif
}

bool escapes_valid(const std::uint8_t* p, std::size_t size, EscapeCheck check, bool& exact) {
  switch (check) {
#ifdef TRACKER_SCAN_X86
    case EscapeCheck::Avx512: return escapes_valid_avx512(p, size, exact);
    case EscapeCheck::Avx2: return escapes_valid_avx2(p, size, exact);
#endif
    default: return escapes_valid_bytewise(p, size, exact);
  }
}

#ifndef TRACKER_SCAN_X86
// Never called here, where widest_pass() is Separate; avx512.cpp has the pass.
bool fused_structure(const std::uint8_t*, std::size_t, Utf8, std::uint32_t*, std::uint32_t&, bool&, bool&) {
  return false;
}
#endif

}  // namespace tracker_core::agent_logs::scan
