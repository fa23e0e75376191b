#include "tracker-macos/system/linux/idle.h"

#include <gio/gio.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xcb/screensaver.h>
#include <xcb/sync.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <expected>
#include <utility>

#include "ext-idle-notify-v1-client-protocol.h"
#include "idle-client-protocol.h"
#include "tracker-core/checked.h"
#include "tracker-core/log.h"
#include "tracker-macos/system/linux/dbus.h"
#include "tracker-macos/system/linux/x11.h"

namespace tracker_macos::linux_system::idle {

using tracker_core::checked::sat_add;
using tracker_core::checked::sat_mul;
using tracker_core::checked::sat_sub;

// ---- Notified

Notified::Notified(std::int64_t made, Inhibitors inhibitors) : awake_since_(made), inhibitors_(inhibitors) {}

void Notified::resumed(std::int64_t now) {
  idle_ = false;
  woken_ = true;
  awake_since_ = now;
  last_ = std::max(last_.value_or(now), now);
}

void Notified::idled(std::int64_t now) {
  // Idle already (as a sign or the start told): a timeout that ran out
  // without input since, late or after an inhibitor went.
  if (std::exchange(idle_, true)) return;
  // The timer the notification started with, run out on time: nobody has
  // touched anything since it was made.
  if (!woken_ && sat_sub(now, awake_since_) <= TIMEOUT_NS + LATE_NS) return;
  const std::int64_t input = sat_sub(now, TIMEOUT_NS);
  last_ = std::max(last_.value_or(input), input);
}

void Notified::seen(std::int64_t input) {
  if (!idle_ && input > awake_since_) {
    awake_since_ = input;
    woken_ = true;
  }
  last_ = std::max(last_.value_or(input), input);
}

void Notified::quiet(std::int64_t last) {
  if (idle_) return;
  idle_ = true;
  last_ = std::max(last_.value_or(last), last);
}

bool Notified::wants_sign(std::int64_t now) const {
  return inhibitors_ == Inhibitors::Hold && !idle_ && sat_sub(now, awake_since_) >= SIGN_WANTED_NS;
}

std::optional<std::int64_t> Notified::last_input(std::int64_t now) const {
  if (idle_ || sat_sub(now, awake_since_) <= TIMEOUT_NS + LATE_NS) return last_;
  // Still awake past the timeout: input went on.
  const std::int64_t until =
      inhibitors_ == Inhibitors::Ignored ? now : std::min(now, sat_add(awake_since_, AWAKE_AT_MOST_NS));
  const std::int64_t going_on = sat_sub(until, TIMEOUT_NS + LATE_NS);
  return std::max(last_.value_or(going_on), going_on);
}

// ---- The readers

namespace {

constexpr std::string_view LOG_TARGET = "tracker_macos::linux_system";
// The input thread asks every second: a service that keeps it waiting
// longer delays the timing of the input it watches.
constexpr int BUS_TIMEOUT_MS = 250;
// How long a compositor is waited for when its clock is first chosen; one
// that is slower is kept all the same, and heard when it answers.
constexpr auto FIRST_ANSWER = std::chrono::seconds(2);

bool is_compositors(Source source) { return source == Source::ExtIdleNotify || source == Source::KdeIdle; }

std::atomic<bool> CHOICE_LOGGED{false};
std::atomic<bool> NONE_LOGGED{false};

// A reader that stopped answering.
struct Stopped {};
// The last input (monotonic ns); none while no input is known.
using Reading = std::expected<std::optional<std::int64_t>, Stopped>;

// The session services that tell the idle time in milliseconds.
struct BusClock {
  Source source;
  const char* service;
  const char* path;
  const char* interface;
  const char* method;
  const char* reply;  // "(t)" or "(u)"
};

constexpr BusClock MUTTER{Source::MutterIdleMonitor, "org.gnome.Mutter.IdleMonitor",
                          "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor", "GetIdletime", "(t)"};
// KDE answers in milliseconds, whatever the interface's argument is named;
// on its Wayland sessions it may refuse, and the next clock is tried.
constexpr BusClock SCREEN_SAVER{Source::ScreenSaverService, "org.freedesktop.ScreenSaver",
                                "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "GetSessionIdleTime",
                                "(u)"};

}  // namespace

std::string_view source_text(Source source) {
  switch (source) {
    case Source::None: return "nothing";
    case Source::XScreenSaver: return "the X server's screen saver";
    case Source::MutterIdleMonitor: return "GNOME's idle monitor";
    case Source::ExtIdleNotify: return "the compositor's idle notifications (ext-idle-notify-v1)";
    case Source::KdeIdle: return "the compositor's idle notifications (org_kde_kwin_idle)";
    case Source::ScreenSaverService: return "KDE's screen saver service";
  }
  return "nothing";
}

class Clock::Reader {
 public:
  virtual ~Reader() = default;
  virtual Source source() const = 0;
  virtual Reading last_input(std::int64_t now) = 0;
  // Whether it has answered since it was chosen: one that stops before it
  // ever does counts as not found.
  virtual bool answered() const { return true; }
  virtual int fd() { return -1; }
  // Whether it tells when input comes after a quiet spell, through
  // news_fd() and take_news().
  virtual bool tells() { return false; }
  virtual int news_fd() { return -1; }
  // Whether it saw news of input since the last call.
  virtual bool take_news() { return false; }
};

namespace {

// The X server's clock, asked with a round trip. While nobody touches
// anything the round trips are saved: an alarm on the server's idle counter
// (SYNC's IDLETIME) sends an event when input comes after a quiet spell, so
// until one comes the last input stays where the last answer put it. Asked
// again now and then all the same, should an alarm go astray. The
// connection is the reader's alone, so that an alarm is either still on
// its socket or was seen by a reading.
class XReader final : public Clock::Reader {
 public:
  // Past this idle time in an answer, the next input crosses the alarm's
  // value (the answer's request woke the server, which then took the
  // counter's value).
  static constexpr std::uint32_t QUIET_MS = 100;
  static constexpr std::int64_t ASK_AT_LEAST_NS = 10'000'000'000;

  explicit XReader(x11::Connection& x) : x_(x) {}
  ~XReader() override {
    if (!alarm_) return;
    const auto held = x_.hold();
    if (xcb_connection_t* conn = x_.get(); conn != nullptr && x_.generation() == generation_) {
      xcb_sync_destroy_alarm(conn, *alarm_);
      xcb_flush(conn);
    }
  }
  XReader(const XReader&) = delete;
  XReader& operator=(const XReader&) = delete;
  Source source() const override { return Source::XScreenSaver; }

  Reading last_input(std::int64_t now) override {
    const auto held = x_.hold();
    xcb_connection_t* conn = x_.get();
    if (!x11::has_extension(conn, xcb_screensaver_id)) return std::unexpected(Stopped{});
    const bool input = alarmed(conn);
    if (quiet_since_ && !input && sat_sub(now, asked_ns_) < ASK_AT_LEAST_NS) return *quiet_since_;
    const x11::Reply<xcb_screensaver_query_info_reply_t> info(
        xcb_screensaver_query_info_reply(conn, xcb_screensaver_query_info(conn, x_.root()), nullptr));
    if (!info) return std::unexpected(Stopped{});
    const std::int64_t last = sat_sub(now, sat_mul<std::int64_t>(info->ms_since_user_input, 1'000'000));
    asked_ns_ = now;
    quiet_since_ = alarm_ && info->ms_since_user_input >= QUIET_MS ? std::optional(last) : std::nullopt;
    // An alarm read with the answer may be for input after it: it is taken
    // here rather than left queued where no wait would see it.
    if (took_alarm(conn)) quiet_since_.reset();
    return last;
  }

  bool tells() override { return alarm_.has_value(); }

  int news_fd() override {
    const auto held = x_.hold();
    xcb_connection_t* conn = x_.get();
    return conn != nullptr && alarm_ && x_.generation() == generation_ ? xcb_get_file_descriptor(conn) : -1;
  }

  bool take_news() override { return std::exchange(news_, false); }

 private:
  // Whether the alarm told of input since the last look. The alarm is made
  // anew on each new connection. Nothing else reads the events of this
  // connection, so all that came are taken.
  bool alarmed(xcb_connection_t* conn) {
    if (const std::uint64_t generation = x_.generation(); generation != generation_) {
      generation_ = generation;
      alarm_ = make_alarm(conn);
      quiet_since_.reset();
    }
    return took_alarm(conn);
  }

  bool took_alarm(xcb_connection_t* conn) {
    const xcb_query_extension_reply_t* sync = xcb_get_extension_data(conn, &xcb_sync_id);
    bool input = false;
    while (xcb_generic_event_t* raw = xcb_poll_for_event(conn)) {
      const x11::Reply<xcb_generic_event_t> event(raw);
      if (alarm_ && sync != nullptr && (event->response_type & 0x7F) == sync->first_event + XCB_SYNC_ALARM_NOTIFY &&
          reinterpret_cast<const xcb_sync_alarm_notify_event_t*>(event.get())->alarm == *alarm_)
        input = true;
    }
    news_ = news_ || input;
    return input;
  }

  // An alarm that fires each time the idle counter drops below 1 ms, that
  // is at each input after a quiet spell; none where the server has no
  // such counter.
  static std::optional<xcb_sync_alarm_t> make_alarm(xcb_connection_t* conn) {
    if (!x11::has_extension(conn, xcb_sync_id)) return std::nullopt;
    const x11::Reply<xcb_sync_initialize_reply_t> version(
        xcb_sync_initialize_reply(conn, xcb_sync_initialize(conn, XCB_SYNC_MAJOR_VERSION, XCB_SYNC_MINOR_VERSION), nullptr));
    const auto counter = idle_counter(conn);
    if (!version || !counter) return std::nullopt;
    const xcb_sync_alarm_t alarm = xcb_generate_id(conn);
    const std::array<std::uint32_t, 8> values{*counter, XCB_SYNC_VALUETYPE_ABSOLUTE, 0, 1,
                                              XCB_SYNC_TESTTYPE_NEGATIVE_TRANSITION, 0, 0, 1};
    const auto made = xcb_sync_create_alarm_checked(
        conn, alarm,
        XCB_SYNC_CA_COUNTER | XCB_SYNC_CA_VALUE_TYPE | XCB_SYNC_CA_VALUE | XCB_SYNC_CA_TEST_TYPE | XCB_SYNC_CA_DELTA |
            XCB_SYNC_CA_EVENTS,
        values.data());
    if (const x11::Reply<xcb_generic_error_t> error(xcb_request_check(conn, made)); error) return std::nullopt;
    return alarm;
  }

  // The IDLETIME counter. Its list is read by hand: XCB's iterator steps
  // over the entries' padding wrongly.
  static std::optional<xcb_sync_counter_t> idle_counter(xcb_connection_t* conn) {
    const x11::Reply<xcb_sync_list_system_counters_reply_t> list(
        xcb_sync_list_system_counters_reply(conn, xcb_sync_list_system_counters(conn), nullptr));
    if (!list) return std::nullopt;
    // Each entry: the counter (4 bytes), its resolution (8), the name's
    // length (2), the name, padding to a multiple of 4.
    constexpr std::size_t HEAD = 14;
    constexpr std::string_view NAME = "IDLETIME";
    const auto* at = reinterpret_cast<const std::uint8_t*>(list.get() + 1);
    const auto* end = reinterpret_cast<const std::uint8_t*>(list.get()) + 32 + std::size_t{list->length} * 4;
    for (std::uint32_t i = 0; i < list->counters_len && end - at >= static_cast<std::ptrdiff_t>(HEAD); ++i) {
      xcb_sync_counter_t counter = 0;
      std::uint16_t length = 0;
      std::memcpy(&counter, at, sizeof counter);
      std::memcpy(&length, at + 12, sizeof length);
      if (end - at < static_cast<std::ptrdiff_t>(HEAD + length)) break;
      if (std::string_view(reinterpret_cast<const char*>(at + HEAD), length) == NAME) return counter;
      at += (HEAD + length + 3) & ~std::size_t{3};
    }
    return std::nullopt;
  }

  x11::Connection& x_;
  std::uint64_t generation_ = 0;
  std::optional<xcb_sync_alarm_t> alarm_;
  std::int64_t asked_ns_ = 0;
  // The last input of an answer given after a quiet spell, while the alarm
  // has told of none since.
  std::optional<std::int64_t> quiet_since_;
  bool news_ = false;  // an alarm was taken since take_news()
};

class BusReader final : public Clock::Reader {
 public:
  BusReader(const BusClock& clock, dbus::Connection bus) : clock_(clock), bus_(std::move(bus)) {}
  Source source() const override { return clock_.source; }

  Reading last_input(std::int64_t now) override {
    const auto reply = dbus::call(bus_.get(), {clock_.service, clock_.path, clock_.interface, clock_.method, nullptr,
                                               clock_.reply},
                                  std::chrono::milliseconds(BUS_TIMEOUT_MS));
    if (!reply) return std::unexpected(Stopped{});
    std::uint64_t ms = 0;
    if (g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(t)"))) {
      guint64 value = 0;
      g_variant_get(reply->get(), "(t)", &value);
      ms = value;
    } else {
      guint32 value = 0;
      g_variant_get(reply->get(), "(u)", &value);
      ms = value;
    }
    return sat_sub(now, sat_mul(tracker_core::checked::clamp_int<std::int64_t>(ms), std::int64_t{1'000'000}));
  }

 private:
  const BusClock& clock_;
  dbus::Connection bus_;
};

// GNOME's idle monitor, by its watches rather than by asking for the idle
// time: a watch that fires after the notifications' timeout without input,
// and after each of those one for the next input, read as the compositor's
// notifications are (Notified). The monitor may be slow to answer (a second
// now and then): asked every second, each late answer would lose the input
// of its second. Its watches need no answer: one that comes late moves the
// last input later, never drops it, and while no idle is told input goes
// on. The watches live on a bus connection of the reader's own, and go with
// it.
//
// The monitor's idle time is asked for only as the sign that input goes on
// while no idle is told: it counts input alone, whereas the idle watch
// waits while GNOME's session holds an idle inhibitor. An idle time past
// the timeout there means an inhibitor: idle since, and the next input is
// watched for (that watch fires whatever is inhibited).
class MutterReader final : public Clock::Reader {
 public:
  // How long the monitor is waited for at the start; one that is slower is
  // kept, and its watches taken when it answers. How long it is given to
  // answer any question before it counts as gone.
  static constexpr auto START_LIMIT = std::chrono::seconds(2);
  static constexpr auto WATCH_LIMIT = std::chrono::seconds(10);
  // An answer slower than this is logged, at most once a minute.
  static constexpr auto LATE = std::chrono::milliseconds(BUS_TIMEOUT_MS);

  explicit MutterReader(const tracker_core::Clock& clock) : loop_("idle-monitor"), state_(std::make_shared<State>(clock)) {}
  ~MutterReader() override {
    loop_.run([this] {
      if (GDBusConnection* bus = state_->bus.get(); bus != nullptr) {
        for (const guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus, id);
      }
    });
  }
  MutterReader(const MutterReader&) = delete;
  MutterReader& operator=(const MutterReader&) = delete;

  Source source() const override { return Source::MutterIdleMonitor; }

  bool answered() const override {
    std::lock_guard lock(state_->mutex);
    return state_->seed.has_value() || state_->notified.has_value();
  }

  // Asks for the watches; false when the monitor refuses or is not there.
  bool start() {
    loop_.run([&] { take_watches(); });
    std::unique_lock lock(state_->mutex);
    state_->answered.wait_for(lock, START_LIMIT, [&] { return state_->notified || state_->stopped; });
    return !state_->stopped;
  }

  Reading last_input(std::int64_t now) override {
    bool ask = false;
    Reading reading;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->stopped) return std::unexpected(Stopped{});
      // Not yet answered: no input known.
      if (!state_->notified) return state_->seed;
      if (!state_->asking_idle_time && state_->notified->wants_sign(now)) ask = state_->asking_idle_time = true;
      const auto told = state_->notified->last_input(now);
      reading = !told ? state_->seed : state_->seed ? std::max(*told, *state_->seed) : *told;
    }
    if (ask) loop_.post([state = state_] { ask_idle_time(state); });
    return reading;
  }

 private:
  // What the loop's handlers share with the reader, and outlive it with.
  struct State {
    explicit State(const tracker_core::Clock& c) : clock(c) {}
    const tracker_core::Clock& clock;
    dbus::Connection bus;
    std::mutex mutex;
    std::condition_variable answered;  // the start's watch, or stopped
    std::optional<Notified> notified;  // once the monitor gave the idle watch
    std::optional<std::int64_t> seed;  // the last input as the monitor told it at the start
    bool stopped = false;
    bool asking_idle_time = false;
    // Counts what the watches told: an idle time asked for before one of
    // them fired tells nothing after it.
    std::uint64_t told = 0;
    // The loop's own.
    std::uint32_t idle_watch = 0;
    std::uint32_t input_watch = 0;
    bool asking = false;  // a watch for the next input is asked for
    // A watch that fired before its number came back, and when.
    std::optional<std::pair<std::uint32_t, std::int64_t>> early;
    std::optional<std::chrono::steady_clock::time_point> late_logged;
  };

  static dbus::Call call(const char* method, GVariant* args, const char* reply) {
    return {MUTTER.service, MUTTER.path, MUTTER.interface, method, args, reply};
  }

  // On the loop. A monitor that never answered (not GNOME's session) is not
  // said to have stopped.
  static void stop(const std::shared_ptr<State>& state, const std::string& error) {
    std::lock_guard lock(state->mutex);
    if (state->notified) tracker_core::log::warn(LOG_TARGET, "GNOME's idle monitor stopped answering: " + error);
    state->stopped = true;
    state->answered.notify_all();
  }

  // On the loop: an answer that came late is said so, at most once a
  // minute.
  static void note_lateness(State& s, std::chrono::steady_clock::time_point asked) {
    const auto now = std::chrono::steady_clock::now();
    if (now - asked <= LATE || (s.late_logged && now - *s.late_logged < std::chrono::minutes(1))) return;
    s.late_logged = now;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - asked).count();
    tracker_core::log::info(LOG_TARGET, "GNOME's idle monitor answered after " + std::to_string(ms) + " ms");
  }

  // The last input as the idle time (ms) in the answer tells it, timed from
  // the question: the answer may have come late.
  static std::int64_t told_last_input(std::int64_t asked, GVariant* reply) {
    guint64 idle_ms = 0;
    g_variant_get(reply, "(t)", &idle_ms);
    return sat_sub(asked, sat_mul(tracker_core::checked::clamp_int<std::int64_t>(idle_ms), std::int64_t{1'000'000}));
  }

  void take_watches() {
    State& s = *state_;
    s.bus = loop_.session();
    GDBusConnection* bus = s.bus.get();
    if (bus == nullptr) {
      std::lock_guard lock(s.mutex);
      s.stopped = true;
      return;
    }
    // Subscribed before the watches are asked for, so that none that fires
    // at once is missed; their handlers run on this loop after this.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus, MUTTER.service, MUTTER.interface, "WatchFired", MUTTER.path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
          guint32 id = 0;
          g_variant_get(parameters, "(u)", &id);
          fired(*static_cast<std::shared_ptr<State>*>(data), id);
        },
        new std::shared_ptr<State>(state_), [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }));
    // The monitor's owner gone or changed: its watches went with it.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        MUTTER.service, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          const auto& state = *static_cast<std::shared_ptr<State>*>(data);
          std::lock_guard lock(state->mutex);
          state->stopped = true;
          state->answered.notify_all();
        },
        new std::shared_ptr<State>(state_), [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }));

    // The idle time, then the idle watch: the monitor answers in order.
    const std::int64_t asked = s.clock.mono_ns();
    const auto asked_at = std::chrono::steady_clock::now();
    dbus::call_async(bus, call("GetIdletime", nullptr, "(t)"), WATCH_LIMIT,
                     [state = state_, asked, asked_at](dbus::Reply idle) {
                       if (!idle) return stop(state, idle.error());
                       note_lateness(*state, asked_at);
                       const std::int64_t seed = told_last_input(asked, idle->get());
                       {
                         std::lock_guard lock(state->mutex);
                         state->seed = seed;
                       }
                       add_idle_watch(state, asked, sat_sub(asked, seed) >= Notified::TIMEOUT_NS);
                     });
  }

  // On the loop.
  static void add_idle_watch(const std::shared_ptr<State>& state, std::int64_t asked, bool idle) {
    dbus::call_async(state->bus.get(),
                     call("AddIdleWatch", g_variant_new("(t)", guint64{Notified::TIMEOUT_MS}), "(u)"), WATCH_LIMIT,
                     [state, asked, idle](dbus::Reply watch) {
                       if (!watch) return stop(state, watch.error());
                       {
                         std::lock_guard lock(state->mutex);
                         state->notified.emplace(asked);
                         g_variant_get(watch->get(), "(u)", &state->idle_watch);
                         // Already idle: no input is known until the next.
                         if (idle) state->notified->idled(asked);
                         state->answered.notify_all();
                       }
                       if (idle) watch_for_input(state);
                     });
  }

  // On the loop.
  static void fired(const std::shared_ptr<State>& state, std::uint32_t id) {
    const std::int64_t now = state->clock.mono_ns();
    bool idled = false;
    {
      std::lock_guard lock(state->mutex);
      if (!state->notified || id == 0) return;
      if (id == state->idle_watch) {
        state->notified->idled(now);
        ++state->told;
        idled = true;
      } else if (id == state->input_watch) {
        state->notified->resumed(now);
        ++state->told;
        state->input_watch = 0;  // the monitor drops it once fired
      } else if (state->asking) {
        // Perhaps the watch whose number is still on its way.
        state->early = {id, now};
      }
    }
    if (idled) watch_for_input(state);
  }

  // On the loop: the monitor's idle time, as a sign of input.
  static void ask_idle_time(const std::shared_ptr<State>& state) {
    std::uint64_t told = 0;
    {
      std::lock_guard lock(state->mutex);
      told = state->told;
    }
    const std::int64_t asked = state->clock.mono_ns();
    const auto asked_at = std::chrono::steady_clock::now();
    dbus::call_async(state->bus.get(), call("GetIdletime", nullptr, "(t)"), WATCH_LIMIT,
                     [state, told, asked, asked_at](dbus::Reply idle) {
                       if (!idle) return stop(state, idle.error());
                       note_lateness(*state, asked_at);
                       const std::int64_t input = told_last_input(asked, idle->get());
                       bool inhibited = false;
                       {
                         std::lock_guard lock(state->mutex);
                         state->asking_idle_time = false;
                         if (state->told != told) return;
                         if (sat_sub(asked, input) < Notified::TIMEOUT_NS) {
                           state->notified->seen(input);
                         } else {
                           state->notified->quiet(input);
                           inhibited = true;
                         }
                       }
                       if (inhibited) watch_for_input(state);
                     });
  }

  // Asks for a watch for the next input, unless one is asked for or held.
  static void watch_for_input(const std::shared_ptr<State>& state) {
    if (state->asking || state->input_watch != 0) return;
    state->asking = true;
    const auto asked = std::chrono::steady_clock::now();
    dbus::call_async(state->bus.get(), call("AddUserActiveWatch", nullptr, "(u)"), WATCH_LIMIT,
                     [state, asked](dbus::Reply reply) {
                       state->asking = false;
                       if (!reply) return stop(state, reply.error());
                       note_lateness(*state, asked);
                       std::lock_guard lock(state->mutex);
                       guint32 id = 0;
                       g_variant_get(reply->get(), "(u)", &id);
                       if (state->early && state->early->first == id) {
                         state->notified->resumed(state->early->second);
                         ++state->told;
                       } else {
                         state->input_watch = id;
                       }
                       state->early.reset();
                     });
  }

  dbus::Loop loop_;
  std::shared_ptr<State> state_;
  std::vector<guint> subscriptions_;  // the loop's own
};

// The compositor's idle notifications, on a connection of the reader's own.
// A compositor may stop answering anyone for seconds at a time (KWin does,
// 1-4 s, when busy): the connection is then kept and its answers taken
// when they come, never given up for slowness; only a broken connection,
// or a compositor that offers neither protocol, ends the reader.
//
// Where ext-idle-notify-v1 is offered at version 2, its input-only
// notification is taken: no idle inhibitor holds it, so staying awake is
// input going on, for as long as it lasts, and input beside an inhibitor is
// told as any other.
//
// Otherwise, while the notification stays awake, a sign that input goes on
// is a second notification with a timeout shorter than any pause between a
// hand's events, made when a sign is wanted: it idles at once and resumes
// at the next input. An idle inhibitor keeps it from doing either (sway
// and KWin hold a new notification's timer while one is held, and tell no
// input meanwhile), so its resuming is input, never an inhibitor.
class WaylandReader final : public Clock::Reader {
 public:
  // The protocols to take, the first the compositor offers.
  WaylandReader(std::vector<Source> sources, const std::string& display,
                std::function<std::optional<std::int64_t>()> pointer_moved, const tracker_core::Clock& clock)
      : sources_(std::move(sources)), pointer_moved_(std::move(pointer_moved)), clock_(clock) {
    display_ = wl_display_connect(display.c_str());
    if (display_ == nullptr) return;
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &REGISTRY_LISTENER, this);
    globals_done_ = wl_display_sync(display_);
    wl_callback_add_listener(globals_done_, &GLOBALS_LISTENER, this);
    asked_ns_ = clock_.mono_ns();
  }
  ~WaylandReader() override {
    if (display_ == nullptr) return;
    drop_sign();
    if (made_done_ != nullptr) wl_callback_destroy(made_done_);
    if (globals_done_ != nullptr) wl_callback_destroy(globals_done_);
    if (ext_notification_ != nullptr) ext_idle_notification_v1_destroy(ext_notification_);
    if (ext_ != nullptr) ext_idle_notifier_v1_destroy(ext_);
    if (kde_timeout_ != nullptr) org_kde_kwin_idle_timeout_release(kde_timeout_);
    if (kde_ != nullptr) org_kde_kwin_idle_destroy(kde_);
    if (seat_ != nullptr) wl_seat_destroy(seat_);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
  }
  WaylandReader(const WaylandReader&) = delete;
  WaylandReader& operator=(const WaylandReader&) = delete;

  // The protocol taken; the first wanted while the compositor has not yet
  // told which it offers.
  Source source() const override { return chosen_.value_or(sources_.front()); }

  // Waits at most that long for the compositor to make the notification;
  // false only where it can't be had (no compositor, a broken connection,
  // neither protocol offered). A compositor that is slow to answer keeps
  // the reader, which takes the answer when it comes.
  bool start(std::chrono::milliseconds within) {
    const std::int64_t until = sat_add(mono_ns(), std::chrono::nanoseconds(within).count());
    while (usable() && !notified_) {
      const std::int64_t left = until - mono_ns();
      if (left <= 0) break;
      if (!pump(static_cast<int>((left + 999'999) / 1'000'000))) return false;
    }
    return usable();
  }

  Reading last_input(std::int64_t now) override {
    if (!usable() || !pump(0)) return std::unexpected(Stopped{});
    if (!notified_) {
      // Still waiting for a compositor that said nothing for this long:
      // it is taken for gone, and looked for anew.
      if (sat_sub(now, asked_ns_) > MOST_SILENCE_NS) return std::unexpected(Stopped{});
      return std::optional<std::int64_t>{};
    }
    // The pointer moves the desktop tells, which an inhibitor holding the
    // notification hides from it.
    if (pointer_moved_ && !input_only_) {
      if (const auto moved = pointer_moved_(); moved && moved != moved_seen_) {
        moved_seen_ = moved;
        notified_->seen(*moved);
      }
    }
    if (notified_->wants_sign(now) && ext_sign_ == nullptr && kde_sign_ == nullptr) ask_for_sign();
    return notified_->last_input(now);
  }

  int fd() override { return display_ != nullptr ? wl_display_get_fd(display_) : -1; }

  bool answered() const override { return notified_.has_value(); }

  // How long a compositor may take to make the notification before another
  // connection is tried.
  static constexpr std::int64_t MOST_SILENCE_NS = 30'000'000'000;

 private:
  static std::int64_t mono_ns() { return tracker_core::SystemClock::instance().mono_ns(); }

  bool usable() const { return display_ != nullptr && !unavailable_ && wl_display_get_error(display_) == 0; }

  // Sends what is queued and handles what arrived, waiting at most
  // `wait_ms` for something to arrive; false when the connection broke.
  bool pump(int wait_ms) {
    if (wl_display_dispatch_pending(display_) < 0) return false;
    while (wl_display_prepare_read(display_) != 0) {
      if (wl_display_dispatch_pending(display_) < 0) return false;
    }
    // A full socket (a compositor that stopped reading) just waits.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display_);
      return false;
    }
    pollfd p{wl_display_get_fd(display_), POLLIN, 0};
    int ready = 0;
    do {
      ready = ::poll(&p, 1, wait_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
      wl_display_cancel_read(display_);
      return ready == 0;
    }
    if (wl_display_read_events(display_) < 0) return false;
    if (wl_display_dispatch_pending(display_) < 0) return false;
    // What the events' handlers asked goes out now, not at the next read.
    return wl_display_flush(display_) >= 0 || errno == EAGAIN;
  }

  static void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* self = static_cast<WaylandReader*>(data);
    const std::string_view offered(interface);
    if (offered == wl_seat_interface.name && self->seat_name_ == 0) self->seat_name_ = name;
    if (offered == ext_idle_notifier_v1_interface.name) {
      self->ext_name_ = name;
      self->ext_version_ = version;
    }
    if (offered == org_kde_kwin_idle_interface.name) self->kde_name_ = name;
  }

  // All globals told: the notification is asked for, in the first protocol
  // wanted that is offered.
  void on_globals() {
    wl_callback_destroy(std::exchange(globals_done_, nullptr));
    for (const Source wanted : sources_) {
      const std::uint32_t name = wanted == Source::ExtIdleNotify ? ext_name_ : wanted == Source::KdeIdle ? kde_name_ : 0;
      if (name != 0 && seat_name_ != 0) {
        chosen_ = wanted;
        break;
      }
    }
    if (!chosen_) {
      unavailable_ = true;
      return;
    }
    seat_ = static_cast<wl_seat*>(wl_registry_bind(registry_, seat_name_, &wl_seat_interface, 1));
    if (*chosen_ == Source::ExtIdleNotify) {
      const std::uint32_t version =
          std::min<std::uint32_t>(ext_version_, EXT_IDLE_NOTIFIER_V1_GET_INPUT_IDLE_NOTIFICATION_SINCE_VERSION);
      ext_ = static_cast<ext_idle_notifier_v1*>(
          wl_registry_bind(registry_, ext_name_, &ext_idle_notifier_v1_interface, version));
      input_only_ = version >= EXT_IDLE_NOTIFIER_V1_GET_INPUT_IDLE_NOTIFICATION_SINCE_VERSION;
      ext_notification_ = input_only_ ? ext_idle_notifier_v1_get_input_idle_notification(ext_, Notified::TIMEOUT_MS, seat_)
                                      : ext_idle_notifier_v1_get_idle_notification(ext_, Notified::TIMEOUT_MS, seat_);
      ext_idle_notification_v1_add_listener(ext_notification_, &EXT_LISTENER, this);
    } else {
      kde_ = static_cast<org_kde_kwin_idle*>(wl_registry_bind(registry_, kde_name_, &org_kde_kwin_idle_interface, 1));
      kde_timeout_ = org_kde_kwin_idle_get_idle_timeout(kde_, seat_, Notified::TIMEOUT_MS);
      org_kde_kwin_idle_timeout_add_listener(kde_timeout_, &KDE_LISTENER, this);
    }
    // The notification's timer starts when the compositor handles the
    // request, which a busy one does late: it is timed from the answer to
    // the request that follows it.
    made_done_ = wl_display_sync(display_);
    wl_callback_add_listener(made_done_, &MADE_LISTENER, this);
  }

  void on_made() {
    wl_callback_destroy(std::exchange(made_done_, nullptr));
    notified_.emplace(clock_.mono_ns(), input_only_ ? Notified::Inhibitors::Ignored : Notified::Inhibitors::Hold);
  }

  void idled() {
    drop_sign();
    if (notified_) notified_->idled(clock_.mono_ns());
  }
  void resumed() {
    drop_sign();
    if (notified_) notified_->resumed(clock_.mono_ns());
  }

  // Sent at the next read's flush, soon enough: the sign is wanted well
  // before the bound.
  void ask_for_sign() {
    if (ext_ != nullptr) {
      ext_sign_ = ext_idle_notifier_v1_get_idle_notification(ext_, SIGN_TIMEOUT_MS, seat_);
      ext_idle_notification_v1_add_listener(ext_sign_, &EXT_SIGN_LISTENER, this);
    } else if (kde_ != nullptr) {
      kde_sign_ = org_kde_kwin_idle_get_idle_timeout(kde_, seat_, SIGN_TIMEOUT_MS);
      org_kde_kwin_idle_timeout_add_listener(kde_sign_, &KDE_SIGN_LISTENER, this);
    }
    wl_display_flush(display_);
  }
  void drop_sign() {
    if (ext_sign_ != nullptr) ext_idle_notification_v1_destroy(std::exchange(ext_sign_, nullptr));
    if (kde_sign_ != nullptr) org_kde_kwin_idle_timeout_release(std::exchange(kde_sign_, nullptr));
  }
  void sign_resumed() {
    drop_sign();
    if (notified_) notified_->seen(clock_.mono_ns());
  }

  static constexpr wl_registry_listener REGISTRY_LISTENER{&WaylandReader::on_global,
                                                           [](void*, wl_registry*, std::uint32_t) {}};
  static constexpr wl_callback_listener GLOBALS_LISTENER{
      [](void* self, wl_callback*, std::uint32_t) { static_cast<WaylandReader*>(self)->on_globals(); }};
  static constexpr wl_callback_listener MADE_LISTENER{
      [](void* self, wl_callback*, std::uint32_t) { static_cast<WaylandReader*>(self)->on_made(); }};
  static constexpr ext_idle_notification_v1_listener EXT_LISTENER{
      [](void* self, ext_idle_notification_v1*) { static_cast<WaylandReader*>(self)->idled(); },
      [](void* self, ext_idle_notification_v1*) { static_cast<WaylandReader*>(self)->resumed(); },
  };
  static constexpr org_kde_kwin_idle_timeout_listener KDE_LISTENER{
      [](void* self, org_kde_kwin_idle_timeout*) { static_cast<WaylandReader*>(self)->idled(); },
      [](void* self, org_kde_kwin_idle_timeout*) { static_cast<WaylandReader*>(self)->resumed(); },
  };
  static constexpr ext_idle_notification_v1_listener EXT_SIGN_LISTENER{
      [](void*, ext_idle_notification_v1*) {},
      [](void* self, ext_idle_notification_v1*) { static_cast<WaylandReader*>(self)->sign_resumed(); },
  };
  static constexpr org_kde_kwin_idle_timeout_listener KDE_SIGN_LISTENER{
      [](void*, org_kde_kwin_idle_timeout*) {},
      [](void* self, org_kde_kwin_idle_timeout*) { static_cast<WaylandReader*>(self)->sign_resumed(); },
  };

  std::vector<Source> sources_;
  std::function<std::optional<std::int64_t>()> pointer_moved_;
  std::optional<std::int64_t> moved_seen_;
  const tracker_core::Clock& clock_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_callback* globals_done_ = nullptr;
  wl_callback* made_done_ = nullptr;
  std::int64_t asked_ns_ = 0;  // on the test clock, when the connection was made
  std::uint32_t seat_name_ = 0, ext_name_ = 0, kde_name_ = 0;
  std::uint32_t ext_version_ = 0;
  std::optional<Source> chosen_;
  bool input_only_ = false;  // the notification ignores idle inhibitors
  bool unavailable_ = false;  // neither protocol offered
  wl_seat* seat_ = nullptr;
  ext_idle_notifier_v1* ext_ = nullptr;
  ext_idle_notification_v1* ext_notification_ = nullptr;
  org_kde_kwin_idle* kde_ = nullptr;
  org_kde_kwin_idle_timeout* kde_timeout_ = nullptr;
  // The notification asked for as a sign, while one is wanted.
  ext_idle_notification_v1* ext_sign_ = nullptr;
  org_kde_kwin_idle_timeout* kde_sign_ = nullptr;
  std::optional<Notified> notified_;
};

}  // namespace

// ---- Clock

Clock::Clock(Session session, const tracker_core::Clock& clock)
    : session_(std::move(session)), clock_(clock), news_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Clock::~Clock() = default;

double Clock::seconds_since_input() {
  std::lock_guard lock(mutex_);
  const std::int64_t now = clock_.mono_ns();
  read(now);
  return static_cast<double>(std::max<std::int64_t>(sat_sub(now, last_input_ns_), 0)) / 1e9;
}

Source Clock::source() {
  std::lock_guard lock(mutex_);
  read(clock_.mono_ns());
  return reader_ ? reader_->source() : Source::None;
}

bool Clock::tells() {
  std::lock_guard lock(mutex_);
  return reader_ && reader_->tells();
}

std::array<int, 2> Clock::fds(News news) {
  std::lock_guard lock(mutex_);
  if (!reader_) return {-1, -1};
  if (news == News::Unwanted || !reader_->tells()) return {reader_->fd(), -1};
  return {reader_->fd() >= 0 ? reader_->fd() : reader_->news_fd(), news_.get()};
}

bool Clock::dispatch() {
  std::lock_guard lock(mutex_);
  // Reading handles what came, and keeps what it told should the
  // compositor go before the next question.
  if (reader_) read(clock_.mono_ns());
  std::uint64_t count = 0;
  const bool told = ::read(news_.get(), &count, sizeof count) == sizeof count;
  return told || !reader_ || !reader_->tells();
}

void Clock::read(std::int64_t now) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!reader_) choose(now);
    if (!reader_) return;
    const Reading reading = reader_->last_input(now);
    if (reader_->take_news()) {
      const std::uint64_t one = 1;
      // The counter only fails to grow when it is already far past one.
      [[maybe_unused]] const ssize_t n = ::write(news_.get(), &one, sizeof one);
    }
    if (reading) {
      if (*reading) last_input_ns_ = std::max(last_input_ns_, **reading);
      if (reader_->answered()) retry_ns_ = FIRST_RETRY_NS;
      return;
    }
    const bool never_answered = !reader_->answered();
    const Source silent = reader_->source();
    reader_.reset();
    if (never_answered) {
      // Looked for again as when nothing is found: a monitor that takes the
      // name and answers nothing costs a connection and a thread each time.
      if (!silence_logged_) {
        silence_logged_ = true;
        tracker_core::log::warn(LOG_TARGET, "No answer from " + std::string(source_text(silent)) +
                                                ": only input the X server delivers counts until it answers");
      }
      back_off(now);
      return;
    }
  }
}

void Clock::back_off(std::int64_t now) {
  next_choice_ns_ = sat_add(now, retry_ns_);
  retry_ns_ = std::min(sat_mul(retry_ns_, std::int64_t{2}), RETRY_NS);
}

void Clock::choose(std::int64_t now) {
  if (now < next_choice_ns_) return;

  const auto from_bus = [&](const BusClock& row) -> std::unique_ptr<Reader> {
    auto bus = dbus::session_bus();
    if (!bus) return nullptr;
    auto reader = std::make_unique<BusReader>(row, std::move(*bus));
    if (!reader->last_input(now)) return nullptr;
    return reader;
  };
  // The compositor's protocols wanted from this one on, up to the next
  // clock of another kind, in order: one connection asks for the first
  // offered.
  const auto from_compositor = [&](std::size_t at) -> std::unique_ptr<Reader> {
    std::vector<Source> wanted;
    for (std::size_t i = at; i < session_.sources.size() && is_compositors(session_.sources[i]); ++i)
      wanted.push_back(session_.sources[i]);
    auto reader =
        std::make_unique<WaylandReader>(std::move(wanted), session_.wayland_display, session_.pointer_moved, clock_);
    if (!reader->start(FIRST_ANSWER)) return nullptr;
    return reader;
  };

  for (std::size_t at = 0; at < session_.sources.size(); ++at) {
    const Source source = session_.sources[at];
    // The protocols after the first are the same connection's choice.
    if (at > 0 && is_compositors(source) && is_compositors(session_.sources[at - 1])) continue;
    switch (source) {
      case Source::None: break;
      case Source::XScreenSaver:
        if (session_.x != nullptr) {
          auto x = std::make_unique<XReader>(*session_.x);
          if (x->last_input(now)) reader_ = std::move(x);
        }
        break;
      case Source::MutterIdleMonitor: {
        auto mutter = std::make_unique<MutterReader>(clock_);
        if (mutter->start()) reader_ = std::move(mutter);
        break;
      }
      case Source::ScreenSaverService: reader_ = from_bus(SCREEN_SAVER); break;
      case Source::ExtIdleNotify:
      case Source::KdeIdle:
        if (!session_.wayland_display.empty()) reader_ = from_compositor(at);
        break;
    }
    if (reader_) break;
  }

  // A clock chosen before it answered (a monitor slow to start) leaves the
  // pauses as they are until it does.
  if (!reader_) back_off(now);
  if (reader_) {
    if (!CHOICE_LOGGED.exchange(true))
      tracker_core::log::info(LOG_TARGET, "Input is timed by " + std::string(source_text(reader_->source())));
  } else if (!NONE_LOGGED.exchange(true)) {
    tracker_core::log::warn(LOG_TARGET, "Couldn't read the desktop's idle clock: only input the X server delivers counts");
  }
}

}  // namespace tracker_macos::linux_system::idle
