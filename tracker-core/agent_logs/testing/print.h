#pragma once
// Readable token sums in test failure messages (found by argument lookup).

#include <ostream>

#include "tracker-core/agent_logs/watch.h"
#include "tracker-core/clock.h"

namespace tracker_core::agent_logs {

inline void PrintTo(const TokenSum& s, std::ostream* os) {
  *os << "{" << iso_utc(s.bucket_ms) << " " << s.agent << " '" << s.model << "' in " << s.tokens.input << " out "
      << s.tokens.output << " read " << s.tokens.cache_read << " write " << s.tokens.cache_write << " reasoning "
      << s.tokens.reasoning << " limits " << s.limit_hits << "}";
}

}  // namespace tracker_core::agent_logs
