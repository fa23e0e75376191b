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
    if (checked::sat_sub(t, last) > LINGER_MS) {
      auto& first = tag == Single ? out.first_uncounted_single : out.first_uncounted_pointer;
      if (!first) first = t;
      continue;
    }
    out.seconds.push_back(t);
  }
  out.seconds.erase(std::unique(out.seconds.begin(), out.seconds.end()), out.seconds.end());
  return out;
}

namespace {

void sort_unique(std::vector<std::int64_t>& v) {
  std::ranges::sort(v);
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

void append(std::vector<std::int64_t>& to, const std::vector<std::int64_t>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

Judged HumanJudge::judge(const platform::InputDetail& detail, const Conditions& conditions, std::int64_t now) {
  const bool checks = conditions.checks;
  // Without the checks, or while a program makes input for the person, the
  // input is taken as theirs.
  const bool lenient = !checks || conditions.assisted;

  std::vector<std::int64_t> input = detail.person.seconds;
  append(input, detail.unseen_seconds);
  std::set<std::int64_t> keys(detail.person.key_seconds.begin(), detail.person.key_seconds.end());
  keys.insert(detail.unseen_key_seconds.begin(), detail.unseen_key_seconds.end());
  if (lenient) {
    append(input, detail.program.seconds);
    keys.insert(detail.program.key_seconds.begin(), detail.program.key_seconds.end());
  }
  MotionResult motion =
      motion_.judge(detail.person.moves, now, lenient ? motion::Judging::Lenient : motion::Judging::Strict);

  const auto& p = detail.program;
  const std::uint64_t posted = std::uint64_t{p.pointer_moves} + p.pointer_actions + p.key_downs + p.key_ups;
  const bool program_input = !lenient && posted != 0;

  sort_unique(input);
  const bool beat = checks && this->beat(input, motion.seconds, now);

  std::vector<std::int64_t> plain;
  std::set<std::int64_t> window = recent_keys_;
  for (const std::int64_t s : input) {
    if (keys.contains(s)) {
      window.insert(s);
    } else {
      plain.push_back(s);
    }
  }
  std::vector<std::int64_t> single = single_keys(input, keys, plain, window);

  if (!window.empty()) {
    const std::int64_t newest = *window.rbegin();
    std::erase_if(window, [newest](std::int64_t x) { return checked::sat_sub(newest, x) > RECENT_KEYS_MS; });
    recent_keys_ = std::move(window);
  }
  if (!plain.empty()) last_plain_ = std::max(last_plain_.value_or(plain.back()), plain.back());

  Judged out;
  out.seconds = std::move(input);
  out.pointer = std::move(motion.seconds);
  if (checks && !conditions.accessibility_tool) out.single = std::move(single);
  out.program_input = program_input;
  out.machine = beat || (!lenient && motion.machine);
  return out;
}

bool HumanJudge::beat(std::vector<std::int64_t>& input, std::span<const std::int64_t> pointer, std::int64_t now) {
  std::vector<std::int64_t> all(input.begin(), input.end());
  all.insert(all.end(), pointer.begin(), pointer.end());
  if (last_event_) all.push_back(*last_event_);
  std::ranges::sort(all);

  std::vector<std::int64_t> accompanied;
  for (const std::int64_t s : input) {
    auto it = std::ranges::lower_bound(all, checked::sat_sub(s, ACCOMPANY_MS));
    for (; it != all.end() && *it <= checked::sat_add(s, ACCOMPANY_MS); ++it) {
      if (*it != s) {
        accompanied.push_back(s);
        break;
      }
    }
  }
  if (!all.empty()) last_event_ = std::max(last_event_.value_or(all.back()), all.back());

  beat_seconds_.insert(beat_seconds_.end(), accompanied.begin(), accompanied.end());
  std::erase_if(beat_seconds_, [now](std::int64_t s) { return checked::sat_sub(now, s) > BEAT_KEEP_MS; });
  while (beat_seconds_.size() > BEAT_COUNT) beat_seconds_.pop_front();

  if (accompanied.empty() || beat_seconds_.size() != BEAT_COUNT) return false;
  if (checked::sat_sub(beat_seconds_.back(), beat_seconds_.front()) < BEAT_SPAN_MS) return false;
  const std::vector<std::int64_t> beats(beat_seconds_.begin(), beat_seconds_.end());
  if (!(motion::burstiness(beats) < BEAT_BURSTINESS)) return false;
  std::erase_if(input, [&](std::int64_t s) { return std::ranges::binary_search(accompanied, s); });
  return true;
}

std::vector<std::int64_t> HumanJudge::single_keys(std::span<const std::int64_t> input,
                                                  const std::set<std::int64_t>& keys,
                                                  std::span<const std::int64_t> plain,
                                                  const std::set<std::int64_t>& window) const {
  using checked::sat_add;
  using checked::sat_sub;
  const auto in_window = [&window](std::int64_t t) { return window.contains(t); };
  // Three key seconds in a row are typing.
  const auto in_run = [&](std::int64_t k) {
    const std::int64_t a = sat_sub<std::int64_t>(k, 2'000), b = sat_sub<std::int64_t>(k, 1'000);
    const std::int64_t c = sat_add<std::int64_t>(k, 1'000), d = sat_add<std::int64_t>(k, 2'000);
    return (in_window(a) && in_window(b)) || (in_window(b) && in_window(c)) || (in_window(c) && in_window(d));
  };
  std::vector<std::int64_t> single;
  for (const std::int64_t k : input) {
    if (!keys.contains(k)) continue;
    if (last_plain_ && sat_sub(k, *last_plain_) <= LONE_KEY_MS) continue;
    const bool near_plain = std::ranges::any_of(plain, [k](std::int64_t p) {
      const std::int64_t d = sat_sub(p, k);
      return d >= -LONE_KEY_MS && d <= LONE_KEY_MS;
    });
    if (near_plain || in_run(k)) continue;
    single.push_back(k);
  }
  return single;
}

}  // namespace tracker_core
