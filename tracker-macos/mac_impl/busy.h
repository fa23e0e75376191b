#pragma once
// Which works-alone programs (renders, exports, long queries) keep a CPU
// core busy, measured between two readings.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tracker-macos/mac_system.h"

namespace tracker_macos::mac_impl {

class BusyMeter {
 public:
  // A program is busy when it used at least this share of one core.
  static constexpr std::uint64_t BUSY_PER_MILLE = 300;

  BusyMeter(MacSystem& system, Timebase timebase) : system_(system), timebase_(timebase) {}

  // The works-alone ids of the programs busy since the last reading, once
  // each, in process-list order. A process is measured from the first
  // reading that saw it, so nothing is busy at the first reading.
  std::vector<std::string> busy();

 private:
  // A process id may be reused; a new process under an old id starts afresh.
  using Key = std::pair<Pid, std::uint64_t>;  // pid, start

  MacSystem& system_;
  Timebase timebase_;
  std::optional<std::int64_t> last_ns_;
  std::map<Key, std::uint64_t> cpu_ms_;
};

}  // namespace tracker_macos::mac_impl
