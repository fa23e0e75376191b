#pragma once
// A wait on the one thing in front (a busy works-alone tool, an AI web site)
// that the person just gave work to: it starts when that thing is busy soon
// after the person's last input in it, goes on while it stays busy, and
// outlasts one reading of not being busy. The machine-wait and web-wait
// judges each say what is in front and whether it is busy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tracker-core/platform.h"

namespace tracker_core {

class StickyWait {
 public:
  // A wait can start only this soon after the person's last input in it.
  static constexpr std::int64_t START_WITHIN_MS = 60'000;

  // One reading. front: what is in front that could be waited on, if
  // anything; busy: it is busy now. True while it is waited on. A locked or
  // dark screen forgets everything; nothing in front ends the wait but keeps
  // the last use.
  bool judge(const platform::Sample& sample, std::optional<std::string_view> front, bool busy);
  void reset() { *this = StickyWait{}; }

 private:
  struct LastUsed {
    std::string front;
    std::int64_t at_ms = 0;  // the person's last input second while it was in front
  };

  std::optional<LastUsed> last_used_;
  std::optional<std::string> wait_;
  bool busy_before_ = false;
};

}  // namespace tracker_core
