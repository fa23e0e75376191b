#pragma once
// Periods of input that did not count as the person's (programs posting
// input, machine-like input, pointer motion or lone keys long after the last
// real input), kept for a manager to review with only their reason and times.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracker-core/ids.h"
#include "tracker-core/json_fwd.h"

namespace tracker_core {

enum class UnusualReason {
  ProgramInput,  // programs posted input
  MachineInput,  // input looked machine-made
  PointerOnly,   // pointer motion long after the last real input
  SingleKeys,    // lone key presses long after the last real input
};

std::string_view to_text(UnusualReason reason);
// Exactly the four texts; anything else is none.
std::optional<UnusualReason> parse_unusual_reason(std::string_view text);
// The reason's text, or null when there is none.
json::Out reason_json(std::optional<UnusualReason> reason);

// One period of unusual input. Stored as an upsert by id: later copies of the
// same period only set its end.
struct Unusual {
  std::optional<std::int64_t> ended;  // none while open
  std::optional<std::string> detail;  // the automation program, program input only
  std::string id;
  std::string session;
  std::int64_t started = 0;
  UnusualReason reason = UnusualReason::ProgramInput;

  friend bool operator==(const Unusual&, const Unusual&) = default;
};

// What the engine tells the watch about one judged tick.
struct UnusualReading {
  std::optional<UnusualReason> reason;  // none: no reason this tick
  std::optional<std::int64_t> since;    // when the reason began; none: from now
  std::vector<std::int64_t> counted;    // the tick's counted input seconds, ascending
  std::vector<std::string> programs;    // the automation programs running
  std::int64_t start_floor = 0;         // no new period starts before this
  bool idle = false;                    // the tick's minute state is idle
};

// Turns the per-tick readings into periods. A reason must persist over
// several ticks before a period opens (one program-input tick is enough),
// and a period closes on counted input, when the minute is no longer idle, or
// after five minutes without a reason.
class UnusualWatch {
 public:
  // Two readings more than this apart do not make one run.
  static constexpr std::int64_t kRunLapseMs = 120'000;
  // Pointer motion alone must have gone on this long before it opens a period.
  static constexpr std::int64_t kPointerRunMs = 120'000;
  // An open period ends this long after the last reason.
  static constexpr std::int64_t kQuietMs = 300'000;

  struct Run {
    std::int64_t start = 0;
    std::int64_t last = 0;
    std::optional<UnusualReason> reason;
    std::uint32_t count = 0;

    friend bool operator==(const Run&, const Run&) = default;
  };

  explicit UnusualWatch(IdSource& ids = RandomIds::instance()) : ids_(&ids) {}

  // Closed periods with their end, then a newly opened one without an end.
  std::vector<Unusual> on_reading(const std::string& session, std::int64_t now, const UnusualReading& reading);

  // Closes the open period, if any, at max(its start, end): raises the floor
  // to that end, clears the pointer-run mark and lets the run forget its
  // reason. Used when the tick is not judged or work pauses or ends.
  std::optional<Unusual> close(std::int64_t end);
  // Continues a period left open by an earlier run of the program.
  void resume(Unusual open) { open_ = std::move(open); }
  // Back to the start: no open period, no run, no marks, floor 0.
  void forget() { *this = UnusualWatch{*ids_}; }

  const std::optional<Unusual>& open_period() const { return open_; }
  std::int64_t floor() const { return floor_; }
  std::optional<std::int64_t> pointer_run_mark() const { return pointer_mark_; }
  std::optional<std::int64_t> last_reason_time() const { return last_reason_; }
  const Run& run() const { return run_; }

 private:
  Unusual closed(Unusual period, std::int64_t end);

  IdSource* ids_;
  std::optional<std::int64_t> last_reason_;
  std::optional<std::int64_t> pointer_mark_;
  std::optional<Unusual> open_;
  Run run_;
  std::int64_t floor_ = 0;
};

}  // namespace tracker_core
