#pragma once
// Whether pointer motion comes from a person's hand. A hand's strokes speed
// up and slow down, break into sub-movements of varying size and length and
// never repeat exactly; a mouse mover, a script or a replayed recording moves
// at an even speed, repeats one shape, starts strokes at a regular beat or
// never stops. Move times are epoch microseconds; seconds reported out are
// epoch milliseconds at the start of a whole second.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tracker-core/platform.h"

namespace tracker_core {

namespace motion {

using platform::Move;

// How long a sign counts after it was seen.
inline constexpr std::int64_t SIGN_RECENT_US = 120'000'000;

// When each kind of machine sign was last seen (µs).
struct Signs {
  std::optional<std::int64_t> repeat;       // a stroke shape or sub-movement rhythm repeated
  std::optional<std::int64_t> beat;         // strokes started at a regular beat
  std::optional<std::int64_t> even;         // even speed for more than 4 s
  std::optional<std::int64_t> long_stroke;  // one stroke of a minute or more
  std::optional<std::int64_t> steady;       // even speed for more than 30 s

  // The machine verdict of a call that saw a machine-like stroke (or not).
  bool machine(std::int64_t now_us, bool machine_like) const;

  friend bool operator==(const Signs&, const Signs&) = default;
};

struct Point {
  double x = 0;
  double y = 0;
};

// A stroke's path at 17 equal path-length steps, relative to its first
// point, and its duration.
struct Shape {
  std::array<Point, 17> points{};
  std::int64_t duration = 0;
};

struct Remembered {
  std::optional<Shape> shape;
  std::int64_t start = 0;
};

struct Sub {
  std::int64_t end = 0;
  double net = 0;
  std::int64_t duration = 0;
};

// The stroke being followed.
struct Stroke {
  std::vector<std::int64_t> human_seconds;  // collected from its sub-movements, not yet reported (ms)
  std::int64_t start = 0;                   // first move
  std::int64_t lead_start = 0;              // start including a continued earlier stroke
  std::int64_t last = 0;                    // last move or zero move
  std::int64_t piece_mark = 0;              // moves after it belong to the current piece
  std::int64_t even_time = 0;               // length of consecutive even-speed pieces
  std::uint32_t pieces = 0;
  bool still = false;      // ended by a zero move or by stopping: its end is not judged
  bool skip_next = false;  // the next sub-movement was already judged within a tail
  bool uniform = false;    // the last 24 sub-movements were alike
};

struct StrokeVerdict {
  std::int64_t duration = 0;
  std::int64_t lead = 0;
  bool enough = false;  // long and far enough to be judged
  bool human = false;
};

// How strictly motion is judged. Leniently (while a program makes input for
// the person, or without the unusual-activity checks) a long stroke is no
// machine sign, shorter pieces count and human seconds are reported at once.
enum class Judging : std::uint8_t { Strict, Lenient };

// How a stroke ended: Still when a zero move or stopping ended it, so that
// its end is not judged.
enum class StrokeEnd : std::uint8_t { Moving, Still };

// Judges a finished stroke: speeds that vary, or a start and (unless it
// ended still) an end slower than half its peak, look human.
StrokeVerdict judge_stroke(std::span<const Move> moves, StrokeEnd end, Judging judging);

// Per move, path over time of the moves within 12 ms of it, widened on both
// sides until the path reaches min_path (px/µs).
std::vector<double> speeds(std::span<const Move> moves, std::int64_t lead, double min_path);

// The typical time before a move: the upper median gap between moves,
// within 1 ms .. 250 ms; 8 ms for fewer than two moves.
std::int64_t lead_of(std::span<const Move> moves);

// Finite-size corrected burstiness of the intervals between instants: -1 for
// a perfectly regular beat, about 0 for random timing.
double burstiness(std::span<const std::int64_t> times);

}  // namespace motion

struct MotionResult {
  std::vector<std::int64_t> seconds;  // counted human pointer seconds (ms), ascending, no duplicates
  bool machine = false;               // the pointer is moved by a machine
  bool machine_like = false;          // a machine-like stroke was seen in this call
};

class MotionJudge {
 public:
  // One tick's moves (any order), the tick time in ms and how strictly
  // they are judged.
  MotionResult judge(std::span<const motion::Move> moves, std::int64_t now_ms, motion::Judging judging);
  // Finishes the open stroke when motion is not judged for a tick.
  MotionResult stop(std::int64_t now_ms);

  // Adds a finished stroke to the recent ones; true when its shape repeats
  // one of them. Sets the repeat and beat signs.
  bool remember(std::int64_t start, const std::optional<motion::Shape>& shape, std::int64_t end);
  // Follows runs of even speed over the moves of one piece of a stroke.
  void even(motion::Stroke& stroke, std::span<const motion::Move> moves);

  // Read by the engine for the tick's state and its pending-motion test.
  const std::deque<motion::Move>& slow_moves() const { return slow_; }
  const std::optional<motion::Stroke>& stroke() const { return stroke_; }
  const std::vector<motion::Move>& buffer() const { return buffer_; }
  bool lenient() const { return judging_ == motion::Judging::Lenient; }
  const motion::Signs& signs() const { return signs_; }

 private:
  void open(std::int64_t start, std::int64_t last);
  // What sub_movements does with the moves after the last split: keeps them
  // for the next piece, or judges them as the stroke's last sub-movement.
  enum class Rest : std::uint8_t { Keep, Judge };

  void cut_piece(motion::Judging judging, MotionResult& result);
  void close(motion::Judging judging, MotionResult& result);
  std::vector<motion::Move> sub_movements(motion::Stroke& stroke, std::span<const motion::Move> moves, Rest rest,
                                          motion::Judging judging, MotionResult& result);
  void finish(MotionResult& result, std::int64_t now_us) const;
  void push_window(const motion::Move& m);
  double window_displacement() const;
  void clear_window();

  motion::Signs signs_;
  std::optional<std::pair<std::int64_t, std::int64_t>> pending_;  // (lead start, last) of a stopped stroke
  std::vector<motion::Move> buffer_;
  std::deque<motion::Remembered> remembered_;
  std::deque<motion::Sub> subs_;
  std::deque<motion::Move> window_;
  struct {
    std::int64_t dx = 0;
    std::int64_t dy = 0;
    std::int64_t size = 0;  // sum of |dx| + |dy|
  } window_sum_;
  std::deque<motion::Move> slow_;
  std::optional<motion::Stroke> stroke_;
  std::int64_t gap_ = 100'000;
  motion::Judging judging_ = motion::Judging::Strict;
};

}  // namespace tracker_core
