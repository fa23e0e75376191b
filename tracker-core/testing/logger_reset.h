#pragma once
// Puts the process-wide logger back as a test program starts it (no file,
// standard output on) when a test ends, also when an assertion ended it
// early, so one test's logger settings never reach the next.

#include "tracker-core/log.h"

namespace tracker_core::testing {

class LoggerReset {
 public:
  LoggerReset() = default;
  LoggerReset(const LoggerReset&) = delete;
  LoggerReset& operator=(const LoggerReset&) = delete;
  ~LoggerReset() {
    log::close_file();
    log::set_stdout(true);
  }
};

}  // namespace tracker_core::testing
