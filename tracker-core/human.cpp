#include "tracker-core/human.h"

#include <algorithm>
#include <utility>

#include "tracker-core/checked.h"

namespace tracker_core {

Judged::Counted Judged::counted(std::int64_t& last_input) const {
  enum Tag : int { Plain = 0, Single = 1, Pointer = 2 };
  std::vector<std::pair<std::int64_t, int>> tagged;
  tagged.reserve(seconds.size() + pointer.size());
  for (const std::int64_t s : seconds) {
    tagged.emplace_back(s, std::ranges::find(single, s) != single.end() ? Single : Plain);
  }
  for (const std::int64_t p : pointer) tagged.emplace_back(p, Pointer);
  std::ranges::sort(tagged);

  Counted out;
  std::int64_t last = last_input;
  for (const auto& [t, tag] : tagged) {
    if (tag == Plain) {
      last = std::max(last, t);
      last_input = last;
      out.seconds.push_back(t);
      continue;
    }
    if (checked::sat_sub(t, last) > kLingerMs) {
      auto& first = tag == Single ? out.first_uncounted_single : out.first_uncounted_pointer;
      if (!first) first = t;
      continue;
    }
    out.seconds.push_back(t);
  }
  out.seconds.erase(std::unique(out.seconds.begin(), out.seconds.end()), out.seconds.end());
  return out;
}

}  // namespace tracker_core
