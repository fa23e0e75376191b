#pragma once
// Readable token sums and usages in test failure messages (found by
// argument lookup).

#include <ostream>

#include "tracker-core/agent_logs/watch.h"
#include "tracker-core/clock.h"

namespace tracker_core::agent_logs {

inline void PrintTo(const TokenSum& s, std::ostream* os) {
  *os << "{" << iso_utc(s.bucket_ms) << " " << s.agent << " '" << s.model << "' in " << s.tokens.input << " out "
      << s.tokens.output << " read " << s.tokens.cache_read << " write " << s.tokens.cache_write << " reasoning "
      << s.tokens.reasoning << " limits " << s.limit_hits << "}";
}

inline void PrintTo(const Usage& u, std::ostream* os) {
  *os << "{'" << u.model.value_or("") << "' key " << u.key.value_or("none") << " in " << u.tokens.input << " out "
      << u.tokens.output << " read " << u.tokens.cache_read << " write " << u.tokens.cache_write << " reasoning "
      << u.tokens.reasoning << "}";
}

}  // namespace tracker_core::agent_logs
