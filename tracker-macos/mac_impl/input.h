#pragma once
// Keyboard and pointer input, watched on a thread of its own ("input-watch")
// and told apart by who posted it: the person at the machine or a program.
// Between two ticks it gathers the whole seconds with input, the seconds with
// key releases, counts of event kinds and the person's pointer movement in
// 8 ms bins; each tick drains it into one InputDetail.
//
// Three modes: Off watches nothing; Counting counts all input alike from the
// system's idle clock; TellingApart adds a listen-only event tap (and counts
// like Counting while no tap can be had).
//
// The input side never waits for the tracker: it only tries locks, and what
// finds a lock busy waits for the next try or is dropped.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tracker-core/platform.h"
#include "tracker-macos/mac_system.h"

namespace tracker_macos::mac_impl::input {

enum class Mode : std::uint32_t { Off = 0, Counting = 1, TellingApart = 2 };

// Event types of the tap, by their system numbers.
enum class EventKind {
  Move,      // the pointer moved
  Drag,      // the pointer moved with a button held
  Press,     // a button went down
  Release,   // a button went up
  Scroll,    // a wheel step or a scroll (momentum scrolling counts nothing)
  Gesture,   // rotate, magnify, swipe, smart magnify
  KeyDown,   // also each repeat of a held key
  KeyUp,
  Modifier,  // a modifier key or caps lock changed
  Other,
};
EventKind kind_of(std::uint32_t type);

// The event types the tap listens for (bit n: type n).
std::uint64_t tap_mask();

inline constexpr std::size_t BIN_CAPACITY = 7500;  // a minute of 8 ms bins
inline constexpr std::size_t PENDING_CAPACITY = 32;
inline constexpr std::int64_t BIN_NS = 8'000'000;
inline constexpr std::int64_t POLL_NS = 1'000'000'000;
// While nothing happens on a system whose idle clock tells of input, the
// poll waits for that news instead, and looks anyway this often should it
// go astray.
inline constexpr std::int64_t QUIET_POLL_NS = 10'000'000'000;
inline constexpr std::int64_t RENEW_NS = 600'000'000'000;
// Timers may fire this much late so that they share a wake-up.
inline constexpr std::int64_t TIMER_TOLERANCE_NS = 500'000'000;
inline constexpr std::uint32_t MISSES_BEFORE_RETAP = 3;

// One stretch of the person's pointer movement of at most 8 ms.
struct Bin {
  std::int64_t start = 0;  // monotonic ns of its first event
  std::int64_t end = 0;    // and of its last
  std::int32_t dx = 0;
  std::int32_t dy = 0;

  friend bool operator==(const Bin&, const Bin&) = default;
};

// Whole seconds (epoch ms, multiples of 1000) with input, each noted once in
// a row. Noted only on the input thread, which never waits for the lock;
// taken on any thread.
class Seconds {
 public:
  Seconds();
  void note(std::int64_t epoch_ms);
  std::vector<std::int64_t> take();
  // Empties the list and forgets the last second, so that the next note
  // counts even within the same second.
  void clear();
  // Whether the second of that instant is the last one noted.
  bool last_is(std::int64_t epoch_ms) const;

 private:
  static constexpr std::size_t FRESH_ROOM = 16;
  static constexpr std::int64_t NONE = INT64_MIN;  // never a whole second

  std::mutex mutex_;
  std::vector<std::int64_t> list_;
  std::atomic<std::int64_t> last_{NONE};  // read before the lock is tried
};

// The counters of one source (the person or programs).
struct Source {
  Seconds seconds;
  Seconds key_seconds;
  std::atomic<std::uint32_t> moves{0};
  std::atomic<std::uint32_t> presses{0};
  std::atomic<std::uint32_t> key_downs{0};
  std::atomic<std::uint32_t> key_ups{0};
};

// The monitor: the state shared with the tracker and the input thread's own
// state. The program has one (see InputWatch::start); tests make their own
// and drive its loop with pump() on the test's thread.
class Monitor {
 public:
  explicit Monitor(MacSystem& system);
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // ---- Any thread
  // Asks for a mode; the input thread applies it at its next wake.
  void want(Mode mode);
  // What the input thread really does now.
  Mode watching() const;
  // Ends run() soon (tests; the program's thread runs for its whole life).
  void stop();

  // ---- The input thread
  // The thread body: open(), then the loop until stop().
  void run();
  // Readies the loop and applies the wanted mode.
  void open();
  // Runs the loop until the monotonic clock reaches `until` (events, wakes
  // and timers due by then are handled) or stop() was called.
  void pump(std::int64_t until_mono_ns);

 private:
  friend class InputWatch;
  friend struct MonitorTestAccess;

  struct Timer {
    std::optional<std::int64_t> next_ns;
    std::int64_t every_ns = 0;
  };

  // One wait of the loop and what it brought.
  void step(std::int64_t until_mono_ns);
  std::int64_t next_timer_wake() const;
  void fire_due_timers();

  void watch_as_wanted();
  void set(Mode mode);
  void reset_collected();
  void tap();
  void untap();
  void retap();
  // The system's last input as a monotonic instant.
  std::int64_t last_input(EventSourceState state);
  void on_event(const InputEvent& event);
  void on_poll();
  // After a poll that saw nothing, waits for the idle clock's news of
  // input where it gives any.
  void rest_if_quiet(bool busy);
  // Back to the poll's beat of every second.
  void wake_poll();
  void store(const Bin& bin);
  void flush_pending();
  std::int64_t epoch_ms_at(std::int64_t mono_ns) const;

  MacSystem& system_;

  // ---- Shared with the tracker
  std::atomic<std::uint32_t> wanted_{0};
  std::atomic<std::uint32_t> watch_state_{0};
  std::atomic<bool> loop_open_{false};  // a wake now reaches the loop
  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> last_tap_event_{0};
  // The last tap event that made an input second: where the tap sees only
  // some of the input, an event that made none (a key down alone, which an
  // X server gets for programs that aren't its own) doesn't show that the
  // idle clock's input was the tap's.
  std::int64_t last_counted_event_ = 0;
  // Added to monotonic ms to give epoch ms; the tracker moves it to its own
  // clock at each drain.
  static constexpr std::int64_t OFFSET_UNSET = INT64_MIN;
  std::atomic<std::int64_t> epoch_offset_{OFFSET_UNSET};
  std::mutex bins_mutex_;
  std::vector<Bin> bins_;  // closed bins waiting for a drain; never grown
  Seconds unseen_;
  Seconds secure_;
  Source person_;
  Source program_;

  // ---- The input thread's own
  Mode applied_ = Mode::Off;
  bool tapped_ = false;
  bool permission_asked_ = false;
  Pid window_server_ = 0;  // 0: not known
  Timer poll_;
  // Nothing happened at the last poll and the idle clock will tell of
  // input: the poll waits for it.
  bool quiet_ = false;
  Timer renew_;
  std::int64_t last_input_ns_ = 0;
  std::uint32_t misses_ = 0;
  std::uint64_t modifiers_ = 0;
  std::optional<Bin> open_bin_;
  std::array<Bin, PENDING_CAPACITY> pending_{};
  std::size_t pending_count_ = 0;
  // Per source: held buttons (1 left, 2 right, 4 other) and the last press.
  struct Buttons {
    std::uint32_t held = 0;
    std::int64_t last_press_ns = 0;
  };
  Buttons person_buttons_;
  Buttons program_buttons_;
};

// The tracker's handle on a monitor; each has its own spare bin list, which
// it trades for the monitor's filled one at each drain.
class InputWatch {
 public:
  // The program's monitor on that system (which must live as long as the
  // process): the first call starts the input thread; every call gives a
  // new handle.
  static InputWatch start(MacSystem& system);
  // A handle on a monitor whose loop the caller drives.
  explicit InputWatch(Monitor& monitor);

  void want(Mode mode) { monitor_->want(mode); }
  // Everything gathered since the previous drain, with moves timed by the
  // application's `now_ms`; none while no input is wanted.
  std::optional<tracker_core::platform::InputDetail> drain(std::int64_t now_ms);

 private:
  struct Spare {
    std::mutex mutex;
    std::vector<Bin> bins;
    std::vector<Bin> later;  // bins that ended after a drain's now, for the next
  };

  Monitor* monitor_;
  std::unique_ptr<Spare> spare_;
};

}  // namespace tracker_macos::mac_impl::input
