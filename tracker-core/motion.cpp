#include "tracker-core/motion.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tracker-core/checked.h"

namespace tracker_core {

namespace motion {

namespace {

constexpr double JUMP_PX = 1000;  // a larger single move is a jump, not motion
constexpr std::int64_t WINDOW_US = 250'000;  // the displacement window and the life of slow moves
constexpr double SLOW_PX = 7.5;  // displacement over the window that is still no motion
constexpr std::int64_t GAP_US = 100'000;
constexpr std::int64_t LENIENT_GAP_US = 250'000;
constexpr std::int64_t PIECE_US = 1'999'999;  // a piece is cut once more than this passed since the mark
constexpr std::int64_t LONG_US = 60'000'000;
constexpr std::int64_t CLOSE_AFTER_US = 1'600'000;  // beyond the gap, at the end of a tick
constexpr std::int64_t SLOW_KEEP_US = 1'850'000;
constexpr std::int64_t MEMORY_US = 600'000'000;
constexpr std::size_t KEEP = 24;
constexpr std::int64_t TAIL_US = 2'000'000;
constexpr double MIN_NET_PX = 16;
constexpr double SUB_SPLIT_PX = 10;
constexpr double SHAPE_PATH_PX = 64;
constexpr double SHAPE_TOLERANCE_PX = 2;
constexpr std::int64_t SHAPE_DURATION_US = 16'000;
constexpr std::int64_t BEAT_SPAN_US = 59'999'999;
constexpr std::int64_t EVEN_BIN_US = 250'000;
constexpr std::int64_t EVEN_SIGN_US = 3'999'999;
constexpr std::int64_t STEADY_SIGN_US = 29'999'999;
constexpr std::int64_t SPEED_REACH_US = 12'000;
constexpr std::int64_t SEGMENT_US = 47'999;

using checked::floor_div;

// Move times come from outside; differences saturate instead of overflowing.
std::int64_t diff(std::int64_t a, std::int64_t b) { return checked::sat_sub(a, b); }
std::int64_t distance(std::int64_t a, std::int64_t b) { return a >= b ? diff(a, b) : diff(b, a); }

// Plain square root of the sum of squares: exact for whole pixels and several
// times faster than std::hypot, whose care for overflow is not needed here.
double norm(double x, double y) { return std::sqrt(x * x + y * y); }

double length(const Move& m) { return norm(m.dx, m.dy); }

template <class Moves>
double net_of(const Moves& moves) {
  std::int32_t x = 0;
  std::int32_t y = 0;
  for (const Move& m : moves) {
    x = checked::sat_add(x, m.dx);
    y = checked::sat_add(y, m.dy);
  }
  return norm(x, y);
}

double path_of(std::span<const Move> moves) {
  double path = 0;
  for (const Move& m : moves) path += length(m);
  return path;
}

std::size_t min_moves(Judging judging) { return judging == Judging::Lenient ? 3 : 4; }

// Time before move k: the gap to the move before it, the lead for the first.
std::int64_t duration_at(std::span<const Move> moves, std::size_t k, std::int64_t lead) {
  return k == 0 ? lead : diff(moves[k].time_us, moves[k - 1].time_us);
}

// Adds the start of every whole second from from_us to to_us (ms instants).
void add_seconds(std::vector<std::int64_t>& out, std::int64_t from_us, std::int64_t to_us) {
  for (std::int64_t s = floor_div(from_us, 1'000'000); s <= floor_div(to_us, 1'000'000); ++s) out.push_back(s * 1000);
}

struct MeanDeviation {
  double mean = 0;
  double deviation = 0;  // population standard deviation
};

template <class Range, class Value>
MeanDeviation mean_deviation(const Range& items, Value value) {
  MeanDeviation r;
  std::size_t n = 0;
  for (const auto& item : items) r.mean += value(item), ++n;
  if (n == 0) return r;
  r.mean /= static_cast<double>(n);
  double squares = 0;
  for (const auto& item : items) {
    const double d = value(item) - r.mean;
    squares += d * d;
  }
  r.deviation = std::sqrt(squares / static_cast<double>(n));
  return r;
}

// Indices of the moves in the first and in the last fifth of a stroke's
// time; the first or last move alone when a fifth holds none.
struct Rests {
  std::vector<std::size_t> first;
  std::vector<std::size_t> last;
};

Rests rests_at(std::span<const Move> moves, std::int64_t start, std::int64_t dur) {
  const std::int64_t fifth = dur / 5;
  const std::int64_t last_time = moves.back().time_us;
  Rests r;
  for (std::size_t k = 0; k < moves.size(); ++k) {
    if (diff(moves[k].time_us, start) <= fifth) r.first.push_back(k);
    if (diff(last_time, moves[k].time_us) <= fifth) r.last.push_back(k);
  }
  if (r.first.empty()) r.first.push_back(0);
  if (r.last.empty()) r.last.push_back(moves.size() - 1);
  return r;
}

double speed_over(std::span<const Move> moves, const std::vector<std::size_t>& at, std::int64_t lead) {
  double path = 0;
  std::int64_t time = 0;
  for (std::size_t k : at) {
    path += length(moves[k]);
    time = checked::sat_add(time, duration_at(moves, k, lead));
  }
  return path / static_cast<double>(std::max<std::int64_t>(time, 1));
}

std::vector<Move> piece_moves(std::span<const Move> buffer, std::int64_t mark) {
  std::vector<Move> out;
  for (const Move& m : buffer) {
    if (m.time_us > mark) out.push_back(m);
  }
  return out;
}

Shape shape_of(std::span<const Move> moves, double path, std::int64_t duration) {
  Shape shape;
  shape.duration = duration;
  double x = 0;
  double y = 0;
  double walked = 0;
  std::size_t k = 1;
  for (const Move& m : moves) {
    const double len = length(m);
    while (k <= 16 && walked + len >= path * static_cast<double>(k) / 16) {
      const double fraction = (path * static_cast<double>(k) / 16 - walked) / std::max(len, 1e-9);
      shape.points[k] = {x + m.dx * fraction, y + m.dy * fraction};
      ++k;
    }
    x += m.dx;
    y += m.dy;
    walked += len;
  }
  for (; k <= 16; ++k) shape.points[k] = {x, y};
  return shape;
}

bool near(Point a, Point b) { return norm(a.x - b.x, a.y - b.y) <= SHAPE_TOLERANCE_PX; }

// The same path, the same path travelled backwards, or the path mirrored
// through its start.
bool same_path(const Shape& a, const Shape& b) {
  const auto& p = a.points;
  const auto& q = b.points;
  bool forward = true;
  bool backward = true;
  bool mirrored = true;
  for (std::size_t i = 0; i < 17; ++i) {
    forward = forward && near(p[i], q[i]);
    backward = backward && near(p[i], {q[16 - i].x - q[16].x, q[16 - i].y - q[16].y});
    mirrored = mirrored && near(p[i], {-q[i].x, -q[i].y});
  }
  return forward || backward || mirrored;
}

}  // namespace

bool Signs::machine(std::int64_t now_us, bool machine_like) const {
  const auto recent = [&](const std::optional<std::int64_t>& at) { return at && diff(now_us, *at) <= SIGN_RECENT_US; };
  if (!machine_like) return false;
  if (recent(steady)) return true;
  const int count = recent(repeat) + recent(beat) + recent(even) + recent(long_stroke);
  return (recent(repeat) || recent(beat)) && count >= 2;
}

std::int64_t lead_of(std::span<const Move> moves) {
  if (moves.size() < 2) return 8'000;
  std::vector<std::int64_t> gaps;
  gaps.reserve(moves.size() - 1);
  for (std::size_t k = 1; k < moves.size(); ++k) gaps.push_back(diff(moves[k].time_us, moves[k - 1].time_us));
  const auto mid = gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2);
  std::nth_element(gaps.begin(), mid, gaps.end());
  return std::clamp<std::int64_t>(*mid, 1'000, 250'000);
}

std::vector<double> speeds(std::span<const Move> moves, std::int64_t lead, double min_path) {
  const std::size_t n = moves.size();
  std::vector<double> lengths(n);
  std::vector<std::int64_t> durations(n);
  for (std::size_t k = 0; k < n; ++k) {
    lengths[k] = length(moves[k]);
    durations[k] = duration_at(moves, k, lead);
  }
  std::vector<double> out(n);
  for (std::size_t j = 0; j < n; ++j) {
    const std::int64_t t = moves[j].time_us;
    std::size_t lo = j;
    std::size_t hi = j;
    while (lo > 0 && distance(moves[lo - 1].time_us, t) <= SPEED_REACH_US) --lo;
    while (hi + 1 < n && distance(moves[hi + 1].time_us, t) <= SPEED_REACH_US) ++hi;
    double path = 0;
    std::int64_t time = 0;
    for (std::size_t k = lo; k <= hi; ++k) {
      path += lengths[k];
      time = checked::sat_add(time, durations[k]);
    }
    while (path < min_path && (lo > 0 || hi + 1 < n)) {
      if (lo > 0) {
        --lo;
        path += lengths[lo];
        time = checked::sat_add(time, durations[lo]);
      }
      if (hi + 1 < n) {
        ++hi;
        path += lengths[hi];
        time = checked::sat_add(time, durations[hi]);
      }
    }
    out[j] = path / static_cast<double>(std::max<std::int64_t>(time, 1));
  }
  return out;
}

StrokeVerdict judge_stroke(std::span<const Move> moves, StrokeEnd end, Judging judging) {
  const bool still = end == StrokeEnd::Still;
  StrokeVerdict r;
  if (moves.empty()) return r;
  r.lead = lead_of(moves);
  const std::int64_t first = moves.front().time_us;
  const std::int64_t last = moves.back().time_us;
  const std::int64_t start = diff(first, r.lead);
  r.duration = checked::sat_add(r.lead, diff(last, first));
  r.enough = net_of(moves) >= MIN_NET_PX && moves.size() >= min_moves(judging);
  if (!r.enough) return r;

  // Speeds of segments of at least 10 px and 48 ms: a hand's vary.
  std::vector<double> segments;
  std::int64_t seg_start = start;
  double path = 0;
  for (const Move& m : moves) {
    path += length(m);
    const std::int64_t elapsed = diff(m.time_us, seg_start);
    if (path >= SUB_SPLIT_PX && elapsed > SEGMENT_US) {
      segments.push_back(path / static_cast<double>(elapsed));
      seg_start = m.time_us;
      path = 0;
    }
  }
  if (path >= 2 && diff(last, seg_start) > SEGMENT_US) segments.push_back(path / static_cast<double>(diff(last, seg_start)));

  const auto seg = mean_deviation(segments, [](double s) { return s; });
  if (segments.size() > 2 && seg.mean > 0 && seg.deviation / seg.mean >= 0.3) {
    r.human = true;
    return r;
  }

  // Otherwise: a peak away from both ends, with slow movement before it and
  // (unless the stroke ended still) after it.
  const std::vector<double> s = speeds(moves, r.lead, 0);
  std::size_t peak_at = 0;
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (s[k] >= s[peak_at]) peak_at = k;
  }
  const double peak = s[peak_at];
  const std::int64_t to_peak = diff(moves[peak_at].time_us, start);
  const std::int64_t dur = std::max<std::int64_t>(diff(last, start), 1);
  const std::int64_t to_peak5 = checked::sat_mul<std::int64_t>(5, to_peak);
  if (!(peak > 0 && to_peak5 >= dur && (still || checked::sat_mul<std::int64_t>(4, dur) >= to_peak5))) return r;

  const Rests rests = rests_at(moves, start, dur);
  r.human = speed_over(moves, rests.first, r.lead) <= 0.5 * peak;
  if (!still && r.human) r.human = 0.5 * peak >= speed_over(moves, rests.last, r.lead);
  return r;
}

double burstiness(std::span<const std::int64_t> times) {
  // One interval has no spread to judge (and the formula would divide 0 by
  // 0), so it counts as no evidence, like none.
  if (times.size() < 3) return 0;
  std::vector<double> intervals;
  intervals.reserve(times.size() - 1);
  for (std::size_t k = 1; k < times.size(); ++k) intervals.push_back(static_cast<double>(diff(times[k], times[k - 1])));
  const auto md = mean_deviation(intervals, [](double v) { return v; });
  if (md.mean <= 0) return 0;
  const double n = static_cast<double>(intervals.size());
  const double r = md.deviation / md.mean;
  const double result = (std::sqrt(n + 1) * r - std::sqrt(n - 1)) / (std::sqrt(n - 1) + (std::sqrt(n + 1) - 2) * r);
  return std::isfinite(result) ? result : 0;
}

}  // namespace motion

using namespace motion;

bool MotionJudge::remember(std::int64_t start, const std::optional<Shape>& shape, std::int64_t end) {
  int matches = 0;
  if (shape) {
    for (const Remembered& r : remembered_) {
      if (r.shape && distance(shape->duration, r.shape->duration) <= SHAPE_DURATION_US && same_path(*shape, *r.shape)) {
        ++matches;
      }
    }
  }
  remembered_.push_back({shape, start});
  if (remembered_.size() > KEEP) remembered_.pop_front();
  if (matches >= 2) signs_.repeat = end;

  std::vector<std::int64_t> starts;
  for (const Remembered& r : remembered_) {
    if (diff(end, r.start) <= MEMORY_US) starts.push_back(r.start);
  }
  if (starts.size() > 15 && diff(starts.back(), starts.front()) > BEAT_SPAN_US && burstiness(starts) < -0.9) {
    signs_.beat = end;
  }
  return matches >= 1;
}

void MotionJudge::even(Stroke& stroke, std::span<const Move> moves) {
  if (moves.empty()) return;
  const std::int64_t lead = lead_of(moves);
  const std::int64_t first = moves.front().time_us;
  const std::int64_t last = moves.back().time_us;
  const std::int64_t span = checked::sat_add(diff(last, first), lead);
  const std::int64_t bins = span < 0 ? 0 : span / EVEN_BIN_US;
  if (bins <= 7) {
    stroke.even_time = 0;
    return;
  }

  // Sums per bin, kept only for bins that have moves: the span comes from
  // outside and must not size an allocation.
  struct Bin {
    std::int64_t index;
    std::int32_t dx;
    std::int32_t dy;
  };
  std::vector<Bin> filled;
  for (const Move& m : moves) {
    const std::int64_t at = std::clamp<std::int64_t>(checked::sat_add(diff(m.time_us, first), lead) / EVEN_BIN_US, 0, bins - 1);
    // Moves come in time order, so a move's bin is nearly always the last one.
    auto it = !filled.empty() && filled.back().index == at
                  ? filled.end() - 1
                  : std::find_if(filled.begin(), filled.end(), [&](const Bin& b) { return b.index == at; });
    if (it == filled.end()) {
      filled.push_back({at, m.dx, m.dy});
    } else {
      it->dx = checked::sat_add(it->dx, m.dx);
      it->dy = checked::sat_add(it->dy, m.dy);
    }
  }
  const auto bin_speed = [](const Bin& b) {
    return norm(b.dx, b.dy) * 1000 / 250;  // px/s
  };
  const double count = static_cast<double>(bins);
  double total = 0;
  for (const Bin& b : filled) total += bin_speed(b);
  const double mean = total / count;
  double squares = static_cast<double>(bins - static_cast<std::int64_t>(filled.size())) * mean * mean;
  for (const Bin& b : filled) squares += (bin_speed(b) - mean) * (bin_speed(b) - mean);
  const double deviation = std::sqrt(squares / count);

  if (mean >= 40 && mean > 0 && deviation / mean < 0.08) {
    stroke.even_time = checked::sat_add(stroke.even_time, span);
    if (stroke.even_time > EVEN_SIGN_US) signs_.even = last;
    if (stroke.even_time > STEADY_SIGN_US) signs_.steady = last;
  } else {
    stroke.even_time = 0;
  }
}

std::vector<Move> MotionJudge::sub_movements(Stroke& stroke, std::span<const Move> moves, Rest rest, Judging judging,
                                             MotionResult& result) {
  const std::int64_t lead = lead_of(moves);
  const std::vector<double> v = speeds(moves, lead, SUB_SPLIT_PX);

  // A sub-movement ends where the speed fell to a quarter of its peak and
  // then rose to four times that low again.
  std::vector<std::size_t> splits;
  double peak = 0;
  std::optional<std::pair<std::size_t, double>> dip;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double s = v[i];
    if (!dip) {
      if (s > peak) peak = s;
      else if (s <= 0.25 * peak) dip = {i, s};
    } else if (s < dip->second) {
      dip = {i, s};
    } else if (dip->second <= 0.25 * s) {
      splits.push_back(dip->first + 1);
      peak = s;
      dip.reset();
    }
  }
  if (rest == Rest::Judge) splits.push_back(moves.size());

  std::size_t from = 0;
  for (std::size_t to : splits) {
    const std::span<const Move> piece = moves.subspan(from, to - from);
    from = to;
    if (stroke.skip_next) {
      stroke.skip_next = false;
      continue;
    }
    if (piece.size() < min_moves(judging)) continue;
    const double net = net_of(piece);
    if (net < MIN_NET_PX) continue;
    const std::int64_t piece_lead = lead_of(piece);
    const std::int64_t first = piece.front().time_us;
    const std::int64_t last = piece.back().time_us;
    subs_.push_back({last, net, checked::sat_add(piece_lead, diff(last, first))});
    if (subs_.size() > KEEP) subs_.pop_front();
    if (subs_.size() == KEEP) {
      const auto nets = mean_deviation(subs_, [](const Sub& s) { return s.net; });
      const auto durations = mean_deviation(subs_, [](const Sub& s) { return static_cast<double>(s.duration); });
      if (nets.mean > 0 && nets.deviation / nets.mean < 0.08 && durations.mean > 0 &&
          durations.deviation / durations.mean < 0.08) {
        stroke.uniform = true;
        signs_.repeat = last;
      }
    }
    if (net < 0.5 * path_of(piece) || stroke.uniform) {
      result.machine_like = true;
    } else {
      add_seconds(stroke.human_seconds, diff(first, piece_lead), last);
    }
  }

  // A tail that went on for 2 s without slowing down is judged as a whole.
  const std::span<const Move> tail = moves.subspan(from);
  if (tail.empty() || diff(tail.back().time_us, tail.front().time_us) < TAIL_US) {
    return {tail.begin(), tail.end()};
  }
  if (judge_stroke(tail, StrokeEnd::Moving, judging).enough) result.machine_like = true;
  stroke.skip_next = true;
  return {};
}

void MotionJudge::open(std::int64_t start, std::int64_t last) {
  Stroke s;
  s.start = start;
  s.lead_start = start;
  // Motion that resumes right after a stop continues that stroke's start.
  if (pending_ && diff(start, pending_->second) < gap_ && pending_->first < start) s.lead_start = pending_->first;
  pending_.reset();
  s.last = last;
  s.piece_mark = diff(start, 1);
  stroke_ = std::move(s);
}

void MotionJudge::cut_piece(Judging judging, MotionResult& result) {
  const bool lenient = judging == Judging::Lenient;
  Stroke& s = *stroke_;
  std::vector<Move> taken = std::move(buffer_);
  buffer_.clear();
  if (s.pieces < std::numeric_limits<std::uint32_t>::max()) ++s.pieces;
  const bool long_stroke = !lenient && diff(s.last, s.lead_start) >= LONG_US;
  if (long_stroke) signs_.long_stroke = s.last;
  even(s, piece_moves(taken, s.piece_mark));
  s.piece_mark = s.last;
  buffer_ = sub_movements(s, taken, Rest::Keep, judging, result);
  if (long_stroke || s.uniform) {
    s.human_seconds.clear();
  } else if (lenient) {
    result.seconds.insert(result.seconds.end(), s.human_seconds.begin(), s.human_seconds.end());
    s.human_seconds.clear();
  }
}

void MotionJudge::close(Judging judging, MotionResult& result) {
  std::vector<Move> buffer = std::move(buffer_);
  buffer_.clear();
  if (!stroke_) return;
  Stroke s = std::move(*stroke_);
  stroke_.reset();

  const bool long_stroke = judging == Judging::Strict && diff(s.last, s.lead_start) >= LONG_US;
  if (long_stroke) signs_.long_stroke = s.last;

  if (s.pieces > 0) {
    remember(s.start, std::nullopt, s.last);
    even(s, piece_moves(buffer, s.piece_mark));
    sub_movements(s, buffer, Rest::Judge, judging, result);
    if (!long_stroke && !s.uniform) {
      result.seconds.insert(result.seconds.end(), s.human_seconds.begin(), s.human_seconds.end());
    }
    return;
  }

  const StrokeVerdict r = judge_stroke(buffer, s.still ? StrokeEnd::Still : StrokeEnd::Moving, judging);
  even(s, buffer);
  bool repeated = long_stroke;
  if (r.enough) {
    const double path = path_of(buffer);
    std::optional<Shape> shape;
    if (path >= SHAPE_PATH_PX) shape = shape_of(buffer, path, r.duration);
    const bool seen_before = remember(s.start, shape, s.last);
    repeated = repeated || seen_before;
  }
  if (buffer.empty()) return;
  if (r.human && !repeated) {
    add_seconds(result.seconds, diff(buffer.front().time_us, r.lead), buffer.back().time_us);
  } else if (r.enough) {
    result.machine_like = true;
  }
}

void MotionJudge::push_window(const Move& m) {
  window_.push_back(m);
  window_sum_.dx += m.dx;
  window_sum_.dy += m.dy;
  window_sum_.size += std::abs(std::int64_t{m.dx}) + std::abs(std::int64_t{m.dy});
  while (diff(m.time_us, window_.front().time_us) > WINDOW_US) {
    const Move& old = window_.front();
    window_sum_.dx -= old.dx;
    window_sum_.dy -= old.dy;
    window_sum_.size -= std::abs(std::int64_t{old.dx}) + std::abs(std::int64_t{old.dy});
    window_.pop_front();
  }
}

double MotionJudge::window_displacement() const {
  // Running sums are exact; they equal the saturating sums as long as no
  // partial sum can leave the 32-bit range.
  if (window_sum_.size <= std::numeric_limits<std::int32_t>::max()) {
    return norm(static_cast<double>(window_sum_.dx), static_cast<double>(window_sum_.dy));
  }
  return net_of(window_);
}

void MotionJudge::clear_window() {
  window_.clear();
  window_sum_ = {};
}

void MotionJudge::finish(MotionResult& result, std::int64_t now_us) const {
  std::sort(result.seconds.begin(), result.seconds.end());
  result.seconds.erase(std::unique(result.seconds.begin(), result.seconds.end()), result.seconds.end());
  result.machine = signs_.machine(now_us, result.machine_like);
}

MotionResult MotionJudge::judge(std::span<const Move> moves, std::int64_t now_ms, Judging judging) {
  gap_ = judging == Judging::Lenient ? LENIENT_GAP_US : GAP_US;
  judging_ = judging;
  MotionResult result;

  std::vector<Move> sorted(moves.begin(), moves.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const Move& a, const Move& b) { return a.time_us < b.time_us; });

  for (const Move& m : sorted) {
    const std::int64_t t = m.time_us;
    if (length(m) > JUMP_PX) {
      close(judging, result);
      clear_window();
      slow_.clear();
      continue;
    }
    if (stroke_ && diff(t, stroke_->last) >= gap_) close(judging, result);

    if (m.dx == 0 && m.dy == 0) {
      if (!stroke_) open(t, t);
      stroke_->last = t;
      stroke_->still = true;
      continue;
    }

    push_window(m);
    const double displacement = window_displacement();
    if (displacement <= SLOW_PX) {
      slow_.push_back(m);
      while (diff(t, slow_.front().time_us) > WINDOW_US) slow_.pop_front();
      continue;
    }

    if (!slow_.empty() && diff(t, slow_.back().time_us) > WINDOW_US) slow_.clear();
    const std::int64_t begin = slow_.empty() ? t : slow_.front().time_us;
    if (!stroke_) {
      open(begin, t);
    } else {
      stroke_->lead_start = std::min(stroke_->lead_start, begin);
      stroke_->start = std::min(stroke_->start, begin);
    }
    stroke_->last = t;
    stroke_->still = false;
    buffer_.insert(buffer_.end(), slow_.begin(), slow_.end());
    buffer_.push_back(m);
    slow_.clear();

    if (diff(t, stroke_->piece_mark) > PIECE_US) cut_piece(judging, result);
  }

  const std::int64_t now = checked::sat_mul<std::int64_t>(now_ms, 1000);
  if (stroke_ && diff(now, stroke_->last) >= checked::sat_add(gap_, CLOSE_AFTER_US)) close(judging, result);
  if (!slow_.empty() && diff(now, slow_.back().time_us) > SLOW_KEEP_US) slow_.clear();
  std::erase_if(remembered_, [&](const Remembered& r) { return diff(now, r.start) > MEMORY_US; });
  std::erase_if(subs_, [&](const Sub& s) { return diff(now, s.end) > MEMORY_US; });

  finish(result, now);
  return result;
}

MotionResult MotionJudge::stop(std::int64_t now_ms) {
  pending_.reset();
  if (stroke_) pending_ = {stroke_->lead_start, stroke_->last};
  const std::int64_t now = checked::sat_mul<std::int64_t>(now_ms, 1000);
  if (stroke_ && diff(now, stroke_->last) < checked::sat_add(gap_, CLOSE_AFTER_US)) stroke_->still = true;
  MotionResult result;
  close(judging_, result);
  clear_window();
  slow_.clear();
  finish(result, now);
  return result;
}

}  // namespace tracker_core
