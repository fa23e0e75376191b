// The session's last-input clock: derived from idle notifications, read
// from stand-ins of GNOME's and KDE's session services on a bus of the
// test's own, and from a real compositor (sway, headless) while a person's
// keys reach a Wayland program.

#include "tracker-core/testing/manual_clock.h"
#include "tracker-macos/system/linux/idle.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "tracker-core/log.h"
#include "tracker-core/testing/logged.h"
#include "tracker-core/testing/scoped_env.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-core/testing/session_bus_config.h"
#include "tracker-macos/system/linux/kwin.h"
#include "tracker-macos/system/linux/testing/a11y_session.h"
#include "tracker-macos/system/linux/testing/bus_double.h"
#include "tracker-macos/system/linux/testing/gnome_session.h"
#include "tracker-macos/system/linux/testing/idle_compositor.h"
#include "tracker-macos/system/linux/testing/wayland_session.h"
#include "tracker-macos/system/linux/testing/x_session.h"
#include "tracker-macos/system/linux/x11.h"

namespace tracker_macos::linux_system::idle {
namespace {

constexpr std::int64_t MS = 1'000'000;
constexpr std::int64_t S = 1'000'000'000;
// The clocks of a wlroots compositor's session.
const std::vector<Source> WAYLAND{Source::ExtIdleNotify, Source::KdeIdle};
constexpr std::int64_t T = Notified::TIMEOUT_NS;
constexpr std::int64_t LATE = Notified::LATE_NS;

// ---- What the notifications tell

TEST(Notified, ALoneTimeoutAfterTheNotificationWasMadeShowsNoInput) {
  Notified n(10 * S);
  EXPECT_EQ(n.last_input(10 * S + T), std::nullopt);
  n.idled(10 * S + T + 20 * MS);
  EXPECT_EQ(n.last_input(60 * S), std::nullopt) << "nobody touched anything since";
}

TEST(Notified, InputIsTheResumeAndTheTimeoutBeforeTheIdle) {
  Notified n(0);
  n.idled(T);
  n.resumed(20 * S);
  EXPECT_EQ(n.last_input(20 * S), 20 * S);
  EXPECT_EQ(n.last_input(20 * S + T + LATE), 20 * S) << "the timeout may come late";
  // Input went on for 3 s, then stopped.
  n.idled(23 * S + T + 10 * MS);
  EXPECT_EQ(n.last_input(40 * S), 23 * S + 10 * MS);
}

TEST(Notified, StayingAwakeStandsForInputGoingOnForAWhile) {
  Notified n(0);
  n.idled(T);
  n.resumed(10 * S);
  // No idle yet, long after the timeout: input went on until lately.
  EXPECT_EQ(n.last_input(14 * S), 14 * S - T - LATE);
  // An idle inhibitor (a video) keeps it awake with nobody there: after a
  // while that no longer counts.
  const std::int64_t most = 10 * S + Notified::AWAKE_AT_MOST_NS - T - LATE;
  EXPECT_EQ(n.last_input(10 * S + Notified::AWAKE_AT_MOST_NS), most);
  EXPECT_EQ(n.last_input(10 * S + 10 * Notified::AWAKE_AT_MOST_NS), most);
}

TEST(Notified, ASignOfInputKeepsStayingAwakeCountedAndAQuietOneEndsIt) {
  constexpr std::int64_t W = Notified::SIGN_WANTED_NS;
  constexpr std::int64_t MOST = Notified::AWAKE_AT_MOST_NS;
  Notified n(0);
  n.idled(T);
  n.resumed(10 * S);
  EXPECT_FALSE(n.wants_sign(10 * S + W - 1));
  EXPECT_TRUE(n.wants_sign(10 * S + W));
  // Input goes on without a pause: each sign counts it on.
  std::int64_t at = 10 * S;
  for (int sign = 0; sign < 3; ++sign) {
    at += W + S / 2;
    n.seen(at);
    EXPECT_FALSE(n.wants_sign(at + S));
    EXPECT_EQ(n.last_input(at + 4 * S), at + 4 * S - T - LATE) << sign;
  }
  // An inhibitor, nobody there: no sign comes, and staying awake counts no
  // longer than it did without one.
  EXPECT_EQ(n.last_input(at + 10 * MOST), at + MOST - T - LATE);
  // The idle time shows the last input long ago: idle since.
  n.quiet(at + 2 * S);
  EXPECT_FALSE(n.wants_sign(at + 10 * MOST));
  EXPECT_EQ(n.last_input(at + 10 * MOST), at + 2 * S);
  // The inhibitor goes: the timeout that then runs out shows no input.
  n.idled(at + 10 * MOST);
  EXPECT_EQ(n.last_input(at + 11 * MOST), at + 2 * S);
  // A sign that comes while idle moves the last input, and nothing else.
  n.seen(at + 10 * MOST + S);
  EXPECT_EQ(n.last_input(at + 11 * MOST), at + 10 * MOST + S);
  EXPECT_FALSE(n.wants_sign(at + 12 * MOST));
}

TEST(Notified, AnIdleToldAgainShowsNoInput) {
  // The start found the seat idle; the watch's own timeout, told late
  // (a busy monitor), is no input either.
  Notified n(0);
  n.idled(0);
  n.idled(3 * S);
  EXPECT_EQ(n.last_input(5 * S), std::nullopt);
}

TEST(Notified, InputRightAfterTheNotificationWasMadeShowsAtItsTimeout) {
  // Input kept the first timer from running out: the idle comes late.
  Notified n(0);
  EXPECT_EQ(n.last_input(5 * S), 5 * S - T - LATE);
  n.idled(6 * S);
  EXPECT_EQ(n.last_input(9 * S), 6 * S - T);
}

// ---- The desktop's services

// GNOME's idle monitor and KDE's screen saver service as their interfaces
// are documented, each answering the idle time it is given; a service whose
// time is negative answers with the error KDE gives on Wayland. The idle
// monitor keeps its watches as GNOME's does (one for the next input fires
// once), fires them when the test says, and answers its calls after
// `mutter_delay_ms` (a compositor that is slow to answer), or never while
// that is negative.
class IdleServices {
 public:
  std::atomic<std::int64_t> mutter_ms{0};
  std::atomic<std::int64_t> screen_saver_ms{0};
  std::atomic<int> mutter_delay_ms{0};
  // The calls the idle monitor was asked.
  std::atomic<int> mutter_calls{0};

  // The watches for the next input and the idle watches the monitor holds.
  std::size_t input_watches() {
    std::lock_guard lock(mutex_);
    return input_watches_.size();
  }
  std::size_t idle_watches() {
    std::lock_guard lock(mutex_);
    return idle_watches_.size();
  }
  // The person touched something: the watches for the next input fire,
  // and are gone.
  void input() {
    std::vector<std::uint32_t> fired;
    {
      std::lock_guard lock(mutex_);
      fired.swap(input_watches_);
    }
    for (const std::uint32_t id : fired) fire(id);
  }
  // The idle watches' time ran out.
  void idle() {
    std::vector<std::uint32_t> fired;
    {
      std::lock_guard lock(mutex_);
      fired = idle_watches_;
    }
    for (const std::uint32_t id : fired) fire(id);
  }

  explicit IdleServices(const std::string& address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_ == nullptr) return;
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  ~IdleServices() {
    if (loop_ != nullptr) {
      // Quit from inside the loop: a quit before it began to run is lost.
      g_main_context_invoke(
          context_,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
      thread_.join();
      g_main_loop_unref(loop_);
    }
    for (GDBusMethodInvocation* call : unanswered_) g_object_unref(call);
    for (guint id : objects_) g_dbus_connection_unregister_object(connection_, id);
    for (GDBusNodeInfo* node : nodes_) g_dbus_node_info_unref(node);
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_context_unref(context_);
  }

  IdleServices(const IdleServices&) = delete;
  IdleServices& operator=(const IdleServices&) = delete;

  bool ready() const { return connection_ != nullptr; }

  bool serve_mutter() {
    return serve("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                 R"(<node><interface name="org.gnome.Mutter.IdleMonitor">
                      <method name="GetIdletime"><arg name="idletime" direction="out" type="t"/></method>
                      <method name="AddIdleWatch">
                        <arg name="interval" direction="in" type="t"/><arg name="id" direction="out" type="u"/>
                      </method>
                      <method name="AddUserActiveWatch"><arg name="id" direction="out" type="u"/></method>
                      <method name="RemoveWatch"><arg name="id" direction="in" type="u"/></method>
                      <signal name="WatchFired"><arg name="id" type="u"/></signal>
                    </interface></node>)");
  }
  bool serve_screen_saver() {
    return serve("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                 R"(<node><interface name="org.freedesktop.ScreenSaver">
                      <method name="GetSessionIdleTime"><arg name="seconds" direction="out" type="u"/></method>
                    </interface></node>)");
  }

 private:
  // On the loop. Watches are numbered from 1, as GNOME's are.
  void answer_mutter(std::string_view method, GDBusMethodInvocation* invocation) {
    ++mutter_calls;
    if (mutter_delay_ms.load() < 0) {
      std::lock_guard lock(mutex_);
      unanswered_.push_back(invocation);
      return;
    }
    GVariant* value = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (method == "GetIdletime") {
        value = g_variant_new("(t)", static_cast<guint64>(mutter_ms.load()));
      } else if (method == "AddIdleWatch") {
        idle_watches_.push_back(++last_watch_);
        value = g_variant_new("(u)", last_watch_);
      } else if (method == "AddUserActiveWatch") {
        input_watches_.push_back(++last_watch_);
        value = g_variant_new("(u)", last_watch_);
      }
    }
    const int delay = mutter_delay_ms.load();
    if (delay == 0) return g_dbus_method_invocation_return_value(invocation, value);
    struct Late {
      GDBusMethodInvocation* invocation;
      GVariant* value;
    };
    GSource* source = g_timeout_source_new(static_cast<guint>(delay));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* late = static_cast<Late*>(data);
          g_dbus_method_invocation_return_value(late->invocation, late->value);
          delete late;
          return G_SOURCE_REMOVE;
        },
        new Late{invocation, value}, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  void fire(std::uint32_t id) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/gnome/Mutter/IdleMonitor/Core",
                                  "org.gnome.Mutter.IdleMonitor", "WatchFired", g_variant_new("(u)", id), nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

  std::mutex mutex_;
  std::uint32_t last_watch_ = 0;
  std::vector<std::uint32_t> idle_watches_;
  std::vector<std::uint32_t> input_watches_;
  std::vector<GDBusMethodInvocation*> unanswered_;

  bool serve(const char* name, const char* path, const char* xml) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    nodes_.push_back(node);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method, GVariant*,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<IdleServices*>(data);
          if (std::string_view(interface) == "org.gnome.Mutter.IdleMonitor") {
            self->answer_mutter(method, invocation);
          } else if (const std::int64_t ms = self->screen_saver_ms.load(); ms >= 0) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(ms)));
          } else {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                       "GetSessionIdleTime is not supported on this platform");
          }
        },
        nullptr,
        nullptr,
        {},
    };
    // Registered from the loop's thread, whose context then serves the calls.
    std::atomic<int> done{0};
    struct Job {
      IdleServices* self;
      const char* name;
      const char* path;
      GDBusNodeInfo* node;
      std::atomic<int>* done;
    } job{this, name, path, node, &done};
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          const guint object = g_dbus_connection_register_object(j->self->connection_, j->path,
                                                                 j->node->interfaces[0], &vtable, j->self, nullptr,
                                                                 nullptr);
          GVariant* owned = g_dbus_connection_call_sync(
              j->self->connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "RequestName", g_variant_new("(su)", j->name, 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
              10'000, nullptr, nullptr);
          if (owned != nullptr) g_variant_unref(owned);
          if (object != 0) j->self->objects_.push_back(object);
          j->done->store(object != 0 && owned != nullptr ? 1 : 2);
          return G_SOURCE_REMOVE;
        },
        &job);
    while (done.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done.load() == 1;
  }

  GDBusConnection* connection_ = nullptr;
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::vector<guint> objects_;
  std::vector<GDBusNodeInfo*> nodes_;
};

// Waits (generously) until the clock says that many seconds since input.
bool says(Clock& clock, double seconds) {
  for (int i = 0; i < 2000; ++i) {
    if (std::abs(clock.seconds_since_input() - seconds) < 1e-6) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

template <typename F>
bool within(F condition) {
  for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return condition();
}

class DesktopServices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tracker_core::testing::installed("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    tracker_core::log::set_stdout(false);
    bus_ = std::make_unique<testing::SessionBus>();
    ASSERT_FALSE(bus_->address().empty());
    services_ = std::make_unique<IdleServices>(bus_->address());
    ASSERT_TRUE(services_->ready());
  }

  // A Wayland session whose compositor is not reachable here, with the
  // clocks of GNOME's or KDE's.
  static inline const std::vector<Source> GNOME{Source::MutterIdleMonitor};
  static inline const std::vector<Source> KDE{Source::ExtIdleNotify, Source::KdeIdle, Source::ScreenSaverService};
  Clock wayland_clock(const std::vector<Source>& sources = GNOME) {
    return Clock(Session{sources, nullptr, home_.file("no-compositor")}, clock_);
  }

  // GNOME's monitor, its watches taken, has just told a key.
  void start_after_a_key(std::optional<Clock>& clock) {
    services_->mutter_ms = 7000;
    ASSERT_TRUE(services_->serve_mutter());
    // (The clock can't be moved: it is made in place.)
    clock.emplace(Session{GNOME, nullptr, home_.file("no-compositor")}, clock_);
    ASSERT_EQ(clock->source(), Source::MutterIdleMonitor);
    ASSERT_TRUE(within([&] { return services_->input_watches() == 1; }));
    services_->input();
    ASSERT_TRUE(says(*clock, 0));
  }

  tracker_core::testing::TempFolder home_;
  tracker_core::ManualClock clock_{0, 1000 * S};
  std::unique_ptr<testing::SessionBus> bus_;
  std::unique_ptr<IdleServices> services_;
};

TEST_F(DesktopServices, GnomeAsksItsIdleMonitorAndKdeItsServiceAfterTheCompositor) {
  struct Case {
    const std::vector<Source>& desktop;
    bool mutter;
    std::int64_t screen_saver_ms;  // negative: the service refuses
    Source source;
    double seconds;
  };
  const Case cases[] = {
      {GNOME, true, 3000, Source::MutterIdleMonitor, 7},
      {KDE, true, 3000, Source::ScreenSaverService, 3},
      // KDE refuses on Wayland, and the compositor is out of reach: no input
      // is known since the machine started.
      {KDE, true, -1, Source::None, 1000},
      {GNOME, false, 3000, Source::None, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(source_text(c.source)));
    services_ = std::make_unique<IdleServices>(bus_->address());
    services_->mutter_ms = 7000;
    services_->screen_saver_ms = c.screen_saver_ms;
    if (c.mutter) {
      ASSERT_TRUE(services_->serve_mutter());
    }
    ASSERT_TRUE(services_->serve_screen_saver());
    Clock clock = wayland_clock(c.desktop);
    EXPECT_EQ(clock.source(), c.source);
    EXPECT_DOUBLE_EQ(clock.seconds_since_input(), c.seconds);
  }
}

TEST_F(DesktopServices, GnomesWatchesTellInputAndIdleAsTheyFire) {
  services_->mutter_ms = 7000;
  ASSERT_TRUE(services_->serve_mutter());
  Clock clock = wayland_clock();
  EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 7) << "as the monitor told at the start";
  EXPECT_EQ(services_->idle_watches(), 1u);
  // Idle at the start: the next input is watched for.
  ASSERT_TRUE(within([&] { return services_->input_watches() == 1; }));

  services_->input();
  EXPECT_TRUE(says(clock, 0)) << "input right now";
  EXPECT_EQ(services_->input_watches(), 0u) << "not asked again before the next idle";
  // No idle told: input goes on, as far as the watch's timeout can tell.
  clock_.advance_ms(3000);
  EXPECT_DOUBLE_EQ(clock.seconds_since_input(), (T + LATE) / 1e9);
  services_->idle();
  EXPECT_TRUE(says(clock, T / 1e9)) << "the input stopped the timeout before";
  clock_.advance_ms(4000);
  EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 4 + T / 1e9);
  ASSERT_TRUE(within([&] { return services_->input_watches() == 1; }));
  // A monitor that starts counting anew moves nothing back.
  services_->mutter_ms = 0;
  EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 4 + T / 1e9);
}

TEST_F(DesktopServices, ASlowMonitorKeepsTheClockAndLosesNoInput) {
  std::optional<Clock> started;
  ASSERT_NO_FATAL_FAILURE(start_after_a_key(started));
  Clock& clock = *started;

  // Each answer now takes longer than a question of every second would
  // wait. The person types on through a stall of 3 s: every second counts.
  services_->mutter_delay_ms = 900;
  for (int second = 1; second <= 3; ++second) {
    clock_.advance_ms(1000);
    EXPECT_LE(clock.seconds_since_input(), (T + LATE) / 1e9) << second;
    EXPECT_EQ(clock.source(), Source::MutterIdleMonitor);
  }
  // A pause; the watch for the next input is answered late, and said so,
  // and input that came before its answer counts when it came.
  const std::string log = tracker_core::testing::logged([&] {
    services_->idle();
    ASSERT_TRUE(says(clock, T / 1e9));
    ASSERT_TRUE(within([&] { return services_->input_watches() == 1; }));
    clock_.advance_ms(2000);
    EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 2 + T / 1e9);
    services_->input();
    EXPECT_TRUE(says(clock, 0)) << "the input, once the answer came";
  });
  EXPECT_NE(log.find("GNOME's idle monitor answered after"), std::string::npos) << log;
  EXPECT_EQ(clock.source(), Source::MutterIdleMonitor);
}

// The idle watch waits while GNOME's session holds an idle inhibitor; the
// monitor's idle time does not: it is the sign that input goes on.
TEST_F(DesktopServices, GnomesIdleTimeTellsInputThatGoesOnFromAnInhibitor) {
  std::optional<Clock> started;
  ASSERT_NO_FATAL_FAILURE(start_after_a_key(started));
  Clock& clock = *started;

  // The person moves the pointer without a pause, for longer than staying
  // awake counts alone.
  services_->mutter_ms = 20;
  for (int sign = 0; sign < 3; ++sign) {
    SCOPED_TRACE(sign);
    clock_.advance_ms(Notified::SIGN_WANTED_NS / MS);
    EXPECT_TRUE(says(clock, 0.02)) << "the idle time, asked for";
  }
  // A video starts and the person leaves: the idle watch does not fire,
  // and the idle time grows.
  services_->mutter_ms = 4000;
  clock_.advance_ms(Notified::SIGN_WANTED_NS / MS);
  const double told = clock.seconds_since_input();
  EXPECT_DOUBLE_EQ(told, (T + LATE) / 1e9) << "staying awake, until the answer";
  ASSERT_TRUE(within([&] { return services_->input_watches() == 1; })) << "the next input is watched for";
  clock_.advance_ms(60'000);
  EXPECT_DOUBLE_EQ(clock.seconds_since_input(), told + 60) << "no input counted meanwhile";
  EXPECT_EQ(services_->idle_watches(), 1u);
  // The person comes back (the video still plays).
  services_->input();
  EXPECT_TRUE(says(clock, 0));
}

// A monitor that takes longer than the start waits (a busy Shell) is kept;
// its answers are taken when they come, and with them the input before.
TEST_F(DesktopServices, AMonitorSlowToStartIsKeptAndHeardWhenItAnswers) {
  services_->mutter_ms = 7000;
  services_->mutter_delay_ms = 3000;
  ASSERT_TRUE(services_->serve_mutter());
  Clock clock = wayland_clock();
  EXPECT_EQ(clock.source(), Source::MutterIdleMonitor);
  EXPECT_TRUE(says(clock, 7)) << "the idle time at the start";
  ASSERT_TRUE(within([&] { return services_->input_watches() == 1; }));
  services_->input();
  EXPECT_TRUE(says(clock, 0));
  EXPECT_EQ(clock.source(), Source::MutterIdleMonitor);
}

// A monitor that takes the name and answers nothing: looked for again after
// pauses that grow, as where there is none, and said so once; once it
// answers it is heard.
TEST_F(DesktopServices, AMonitorThatNeverAnswersIsLookedForAsOneNotThere) {
  services_->mutter_ms = 7000;
  services_->mutter_delay_ms = -1;
  ASSERT_TRUE(services_->serve_mutter());
  Clock clock = wayland_clock();
  // Its question runs out (after seconds of real time).
  const auto given_up = [&] {
    return tracker_core::testing::poll_until([&] { return clock.source() == Source::None; },
                                             std::chrono::seconds(60), std::chrono::milliseconds(20));
  };
  const std::string log = tracker_core::testing::logged([&] {
    EXPECT_EQ(clock.source(), Source::MutterIdleMonitor) << "kept while it may yet answer";
    ASSERT_TRUE(given_up());
    EXPECT_EQ(services_->mutter_calls.load(), 1);
    EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 1000) << "no input known";
    EXPECT_EQ(services_->mutter_calls.load(), 1) << "not asked again at once";
    clock_.advance_ms(Clock::FIRST_RETRY_NS / MS);
    EXPECT_EQ(clock.source(), Source::MutterIdleMonitor);
    ASSERT_TRUE(given_up());
    EXPECT_EQ(services_->mutter_calls.load(), 2);
    // The pause has doubled.
    clock_.advance_ms(Clock::FIRST_RETRY_NS / MS);
    EXPECT_EQ(clock.source(), Source::None);
    EXPECT_EQ(services_->mutter_calls.load(), 2);
    // It answers from now on: found at the next look, and heard.
    services_->mutter_delay_ms = 0;
    clock_.advance_ms(Clock::FIRST_RETRY_NS / MS);
    EXPECT_EQ(clock.source(), Source::MutterIdleMonitor);
    EXPECT_TRUE(says(clock, 7));
    ASSERT_TRUE(within([&] { return services_->input_watches() == 1; }));
    services_->input();
    EXPECT_TRUE(says(clock, 0));
  });
  const std::string silent = "No answer from GNOME's idle monitor";
  const auto first = log.find(silent);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(silent, first + 1), std::string::npos) << "said once\n" << log;
}

TEST_F(DesktopServices, TheLastInputOutlastsGnomesMonitor) {
  std::optional<Clock> started;
  ASSERT_NO_FATAL_FAILURE(start_after_a_key(started));
  Clock& clock = *started;
  clock_.advance_ms(2000);
  services_->idle();
  ASSERT_TRUE(says(clock, T / 1e9));

  // The monitor goes: the clock runs on from the last input it told.
  services_.reset();
  clock_.advance_ms(5000);
  ASSERT_TRUE(within([&] { return clock.source() == Source::None; }));
  EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 5 + T / 1e9);
  // Looked for again after pauses that grow while nothing answers: 1 s,
  // then 2 s.
  clock_.advance_ms(1000);
  EXPECT_EQ(clock.source(), Source::None);
  clock_.advance_ms(1000);
  EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 7 + T / 1e9);
  // It comes back, and is found at the next look.
  services_ = std::make_unique<IdleServices>(bus_->address());
  services_->mutter_ms = 1000;
  ASSERT_TRUE(services_->serve_mutter());
  EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 7 + T / 1e9);
  clock_.advance_ms(Clock::FIRST_RETRY_NS / MS);
  EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 1);
  EXPECT_EQ(clock.source(), Source::MutterIdleMonitor);
}

// ---- The X server

// The instant (monotonic ns) the clock takes the last input to be.
std::int64_t last_input_at(Clock& clock) {
  const double seconds = clock.seconds_since_input();
  return tracker_core::SystemClock::instance().mono_ns() - std::llround(seconds * 1e9);
}

TEST(XIdleClock, TheScreenSaversClockOrNoInputMadeUp) {
  if (!testing::XSession::available()) GTEST_SKIP() << "Xvfb and openbox are not installed";
  tracker_core::log::set_stdout(false);
  tracker_core::testing::TempFolder home;
  testing::private_home(home.path());
  for (const bool lacking : {false, true}) {
    SCOPED_TRACE(lacking ? "without the extension" : "with it");
    testing::XSession session("640x480x24", lacking ? std::vector<std::string>{"-extension", "MIT-SCREEN-SAVER"}
                                                    : std::vector<std::string>{});
    ASSERT_TRUE(session.ready());
    x11::Connection x(session.display());
    Clock clock(Session{{Source::XScreenSaver}, &x, ""});
    EXPECT_EQ(clock.source(), lacking ? Source::None : Source::XScreenSaver);
    // Nobody touches anything: the clock runs on from where it was.
    const std::int64_t first = last_input_at(clock);
    const double since = clock.seconds_since_input();
    EXPECT_TRUE(session.wait_for([&] { return clock.seconds_since_input() >= since + 0.2; }));
    EXPECT_NEAR(static_cast<double>(last_input_at(clock) - first), 0, 20 * MS);
  }
}

// GNOME Shell itself, headless: a person's keys (through Mutter's remote
// desktop service) are told by the real monitor's watches, after each quiet
// spell, and a quiet spell makes no input up.
TEST(GnomeIdleMonitor, APersonsKeysAreToldByTheShellsWatches) {
  if (!testing::GnomeSession::available()) GTEST_SKIP() << "GNOME Shell is not installed";
  tracker_core::log::set_stdout(false);
  const std::filesystem::path artifacts = std::filesystem::path(QUORVANE_ARTIFACTS) / "gnome-idle";
  std::filesystem::create_directories(artifacts);
  testing::GnomeSession session(artifacts / "gnome-shell.log");
  ASSERT_TRUE(session.start_shell({})) << "GNOME Shell did not start:\n" << session.log_text();
  tracker_core::testing::ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", session.session_bus().c_str());
  Clock clock(Session{{Source::MutterIdleMonitor}, nullptr, ""});
  // A busy Shell may not answer the first look; the clock looks again.
  ASSERT_TRUE(tracker_core::testing::poll_until([&] { return clock.source() == Source::MutterIdleMonitor; },
                                                std::chrono::seconds(120), std::chrono::milliseconds(50)));
  const auto& mono = tracker_core::SystemClock::instance();
  constexpr std::uint32_t SHIFT = 0xffe1;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Quiet: the last input stays where it was.
    ASSERT_TRUE(tracker_core::testing::poll_until([&] { return clock.seconds_since_input() >= 1.0; },
                                                  std::chrono::seconds(30), std::chrono::milliseconds(20)));
    const std::int64_t quiet = last_input_at(clock);
    ASSERT_TRUE(tracker_core::testing::poll_until([&] { return clock.seconds_since_input() >= 1.5; },
                                                  std::chrono::seconds(30), std::chrono::milliseconds(20)));
    EXPECT_NEAR(static_cast<double>(last_input_at(clock) - quiet), 0, 50 * MS) << "no input made up";
    const std::int64_t before = mono.mono_ns();
    ASSERT_TRUE(session.press({SHIFT}));
    EXPECT_TRUE(tracker_core::testing::poll_until([&] { return last_input_at(clock) >= before - 20 * MS; },
                                                  std::chrono::seconds(30), std::chrono::milliseconds(10)))
        << "the key was not told";
  }
  EXPECT_EQ(clock.source(), Source::MutterIdleMonitor);
}

// While nobody touches anything the server is not asked (the SYNC
// extension's alarm tells of input); input after a quiet spell is seen all
// the same, each time.
// The X server's clock, on a private server that xdotool can touch.
class XAlarmClock : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::XSession::available() || !tracker_core::testing::installed("xdotool"))
      GTEST_SKIP() << "Xvfb, openbox or xdotool is not installed";
    tracker_core::log::set_stdout(false);
    testing::private_home(home_.path());
    session_.emplace("640x480x24");
    ASSERT_TRUE(session_->ready());
    x_.emplace(session_->display());
    clock_.emplace(Session{{Source::XScreenSaver}, &*x_, ""});
    ASSERT_EQ(clock_->source(), Source::XScreenSaver);
  }

  tracker_core::testing::TempFolder home_;
  std::optional<testing::XSession> session_;
  std::optional<x11::Connection> x_;
  std::optional<Clock> clock_;
};

TEST_F(XAlarmClock, AQuietSpellCostsNoQuestionsAndInputAfterItIsSeen) {
  auto& session = *session_;
  auto& x = *x_;
  auto& clock = *clock_;
  const auto quiet = [&] { return session.wait_for([&] { return clock.seconds_since_input() >= 0.3; }); };
  ASSERT_TRUE(quiet());
  // Each no-op request takes the next sequence number: the gap between two
  // is what was asked in between.
  const unsigned before = xcb_no_operation(x.get()).sequence;
  for (int i = 0; i < 5; ++i) clock.seconds_since_input();
  EXPECT_EQ(xcb_no_operation(x.get()).sequence - before - 1, 0u);

  for (const auto& touch : std::vector<std::vector<std::string>>{{"xdotool", "mousemove", "40", "40"},
                                                                 {"xdotool", "key", "shift"},
                                                                 {"xdotool", "click", "1"}}) {
    ASSERT_TRUE(quiet());
    const std::int64_t touched = tracker_core::SystemClock::instance().mono_ns();
    ASSERT_EQ(tracker_core::testing::run(touch), 0);
    // However late a loaded machine lets the server or this test get to it,
    // the input lies after the touch began; and the alarm tells of it long
    // before the clock would ask on its own again (after 10 s).
    double seen_after = 0;
    EXPECT_TRUE(session.wait_for([&] {
      if (last_input_at(clock) < touched - 20 * MS) return false;
      seen_after = clock.seconds_since_input();
      return true;
    })) << touch[1];
    EXPECT_LT(seen_after, 5.0) << touch[1];
  }
}

// The input thread waits on the clock's descriptors while nothing happens:
// input after a quiet spell makes one readable, also when another thread's
// reading took the server's alarm first.
TEST_F(XAlarmClock, InputAfterAQuietSpellWakesItsWatcher) {
  auto& session = *session_;
  auto& clock = *clock_;
  ASSERT_TRUE(clock.tells());
  EXPECT_EQ(clock.fds(Clock::News::Unwanted), (std::array<int, 2>{-1, -1})) << "nothing to watch unasked";
  const auto readable = [&](int ms) {
    const std::array<int, 2> fds = clock.fds(Clock::News::Wanted);
    std::array<pollfd, 2> p{{{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}}};
    return ::poll(p.data(), p.size(), ms) > 0;
  };
  int x_pos = 40;
  for (const bool read_elsewhere : {false, true}) {
    SCOPED_TRACE(read_elsewhere ? "read by another thread first" : "read by the watcher");
    ASSERT_TRUE(session.wait_for([&] { return clock.seconds_since_input() >= 0.3; }));
    clock.dispatch();  // what earlier input told
    EXPECT_FALSE(readable(0)) << "quiet";
    ASSERT_EQ(tracker_core::testing::run({"xdotool", "mousemove", std::to_string(x_pos += 20), "40"}), 0);
    if (read_elsewhere) {
      std::thread([&] { EXPECT_TRUE(session.wait_for([&] { return clock.seconds_since_input() < 0.2; })); }).join();
    }
    ASSERT_TRUE(readable(10'000));
    EXPECT_TRUE(clock.dispatch());
    EXPECT_LT(clock.seconds_since_input(), 1.0);
  }
}

// ---- A compositor

// A compositor's clock, with no desktop services to ask first.
class WaylandIdleClock : public ::testing::Test {
 protected:
  void SetUp() override {
    tracker_core::log::set_stdout(false);
    env_.set("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home_.file("no-bus")).c_str());
  }

  tracker_core::testing::TempFolder home_;
  tracker_core::testing::ScopedEnv env_;
};

// Handles what the compositor told, once it has come, at the test clock's
// time.
bool heard(Clock& clock) {
  pollfd p{clock.fds(Clock::News::Unwanted)[0], POLLIN, 0};
  if (::poll(&p, 1, 10'000) != 1) return false;
  clock.dispatch();
  return true;
}

TEST_F(WaylandIdleClock, TheNotificationsAreAskedForAndTimedAsTheyCome) {
  using testing::IdleCompositor;
  struct Case {
    IdleCompositor::Offers offers;
    Source source;
  };
  for (const Case c : {Case{IdleCompositor::Offers::Both, Source::ExtIdleNotify},
                       Case{IdleCompositor::Offers::KdeIdle, Source::KdeIdle}}) {
    SCOPED_TRACE(std::string(source_text(c.source)));
    IdleCompositor compositor(c.offers);
    ASSERT_TRUE(compositor.ready());
    tracker_core::ManualClock time(0, 100 * S);
    Clock clock(Session{WAYLAND, nullptr, compositor.socket()}, time);
    ASSERT_EQ(clock.source(), c.source);
    const std::vector<std::uint32_t> asked{Notified::TIMEOUT_MS};
    EXPECT_EQ(c.source == Source::ExtIdleNotify ? compositor.ext_timeouts() : compositor.kde_timeouts(), asked);
    EXPECT_TRUE((c.source == Source::ExtIdleNotify ? compositor.kde_timeouts() : compositor.ext_timeouts()).empty());

    // The first timeout: nobody there since the machine started.
    time.advance_ms(Notified::TIMEOUT_MS + 10);
    compositor.tell(IdleCompositor::Event::Idled);
    ASSERT_TRUE(heard(clock));
    EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 100.51);
    // Keys from 130 s, the last of them at 131.5 s.
    time.advance_ms(29'490);
    compositor.tell(IdleCompositor::Event::Resumed);
    ASSERT_TRUE(heard(clock));
    EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 0);
    time.advance_ms(1500 + Notified::TIMEOUT_MS);
    compositor.tell(IdleCompositor::Event::Idled);
    ASSERT_TRUE(heard(clock));
    time.advance_ms(3000);
    EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 3.5);
  }
}

// Input that goes on without a pause: a notification with a short timeout,
// made while the first stays awake, resumes at the next input (a
// compositor holds it while an inhibitor is, and tells nothing).
TEST_F(WaylandIdleClock, InputWithoutAPauseIsToldByAShortNotificationAndAnInhibitorIsNot) {
  using testing::IdleCompositor;
  constexpr double GOING_ON = (T + LATE) / 1e9;
  constexpr auto SIGN = SIGN_TIMEOUT_MS;
  for (const auto offers : {IdleCompositor::Offers::ExtIdleNotify, IdleCompositor::Offers::KdeIdle}) {
    SCOPED_TRACE(offers == IdleCompositor::Offers::KdeIdle ? "org_kde_kwin_idle" : "ext-idle-notify-v1");
    IdleCompositor compositor(offers);
    ASSERT_TRUE(compositor.ready());
    const auto asked = [&] { return compositor.held(); };
    tracker_core::ManualClock time(0, 100 * S);
    Clock clock(Session{WAYLAND, nullptr, compositor.socket()}, time);
    ASSERT_NE(clock.source(), Source::None);
    time.advance_ms(Notified::TIMEOUT_MS + 10);
    compositor.tell(IdleCompositor::Event::Idled);
    ASSERT_TRUE(heard(clock));
    // The person starts moving the pointer, and never pauses.
    time.advance_ms(10'000);
    compositor.tell(IdleCompositor::Event::Resumed);
    ASSERT_TRUE(heard(clock));
    time.advance_ms(Notified::SIGN_WANTED_NS / MS - 1);
    EXPECT_DOUBLE_EQ(clock.seconds_since_input(), GOING_ON);
    ASSERT_TRUE(compositor.settle());
    EXPECT_EQ(asked().size(), 1U) << "no sign wanted yet";
    for (int sign = 0; sign < 3; ++sign) {
      SCOPED_TRACE(sign);
      time.advance_ms(1);
      EXPECT_DOUBLE_EQ(clock.seconds_since_input(), GOING_ON);
      ASSERT_TRUE(compositor.settle());
      ASSERT_EQ(asked(), (std::vector<std::uint32_t>{Notified::TIMEOUT_MS, SIGN}));
      // It idles at once, and the next move resumes it: input now.
      compositor.tell(IdleCompositor::Event::Idled, SIGN);
      time.advance_ms(40);
      compositor.tell(IdleCompositor::Event::Resumed, SIGN);
      ASSERT_TRUE(compositor.settle());
      ASSERT_TRUE(heard(clock));
      EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 0);
      ASSERT_TRUE(compositor.settle());
      EXPECT_EQ(asked().size(), 1U) << "the sign is let go";
      time.advance_ms(Notified::SIGN_WANTED_NS / MS - 1);
      EXPECT_DOUBLE_EQ(clock.seconds_since_input(), GOING_ON) << "long past the bound from the first move";
    }
    // A video starts and the person leaves: the sign asked for stays
    // silent, and staying awake counts no longer than the bound.
    time.advance_ms(1);
    EXPECT_DOUBLE_EQ(clock.seconds_since_input(), GOING_ON);
    ASSERT_TRUE(compositor.settle());
    ASSERT_EQ(asked().size(), 2U);
    time.advance_ms(Notified::AWAKE_AT_MOST_NS / MS);
    const double past = (Notified::SIGN_WANTED_NS + T + LATE) / 1e9;
    EXPECT_NEAR(clock.seconds_since_input(), past, 0.002);
    time.advance_ms(60'000);
    EXPECT_NEAR(clock.seconds_since_input(), past + 60, 0.002);
    // The video ends: both idle, and the sign is let go.
    compositor.tell(IdleCompositor::Event::Idled);
    ASSERT_TRUE(heard(clock));
    ASSERT_TRUE(compositor.settle());
    EXPECT_EQ(asked().size(), 1U);
  }
}

// Has the compositor play the seat, and the clock handle what it told, at
// the test clock's time.
auto teller(testing::IdleCompositor& compositor, Clock& clock) {
  return [&compositor, &clock](auto seat) {
    seat();
    EXPECT_TRUE(compositor.settle());
    clock.seconds_since_input();
  };
}

// Beside a window that holds an idle inhibitor (a video playing), as sway
// and KWin hold their notifications: the person types with ordinary pauses
// (the video started during one, while the hand rested), then moves the
// pointer without a pause (the video starting anew meanwhile), and leaves.
// Version 2's input-only notification tells all of it. Version 1's tells
// nothing while the inhibitor is held: no typing counts, and input going on
// as it came counts for the bound at most.
TEST_F(WaylandIdleClock, BesideAnIdleInhibitorVersionTwoTellsInputAlone) {
  using testing::IdleCompositor;
  constexpr int TYPED = 60;  // seconds
  constexpr std::int64_t BOUND = Notified::AWAKE_AT_MOST_NS;
  struct Case {
    std::uint32_t version;
    int least_typed, most_typed;  // typed seconds counted
    std::int64_t most_after_leaving;
  };
  const Case cases[] = {
      {1, 0, 0, BOUND},
      {2, TYPED, TYPED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version));
    IdleCompositor compositor(IdleCompositor::Offers::ExtIdleNotify, c.version);
    ASSERT_TRUE(compositor.ready());
    tracker_core::ManualClock time(0, 100 * S);
    Clock clock(Session{WAYLAND, nullptr, compositor.socket()}, time);
    ASSERT_EQ(clock.source(), Source::ExtIdleNotify);
    const auto last_input = [&] { return time.mono_ns() - std::llround(clock.seconds_since_input() * 1e9); };
    const auto told = teller(compositor, clock);
    time.advance_ms(Notified::TIMEOUT_MS + 10);
    told([&] { compositor.quiet(); });
    EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 100.51) << "nobody there since the start";
    told([&] { compositor.inhibit(true); });

    // Keys without a pause for 400 ms of each second, and on through the
    // second but for a pause every 5 s.
    int typed = 0;
    std::int64_t last_key = 0;
    for (int second = 0; second < TYPED; ++second) {
      const std::int64_t from = time.mono_ns();
      told([&] { compositor.input(); });
      if (second % 5 == 4) {
        last_key = from + 400 * MS;
        time.advance_ms(400 + Notified::TIMEOUT_MS);
        told([&] { compositor.quiet(); });
        time.advance_ms(100);
      } else {
        time.advance_ms(1000);
        last_key = time.mono_ns();
      }
      if (last_input() >= from) ++typed;
    }
    EXPECT_GE(typed, c.least_typed);
    EXPECT_LE(typed, c.most_typed);
    time.advance_ms(600'000);
    EXPECT_LE(last_input(), last_key + c.most_after_leaving) << "the person stopped typing";

    // The video ends and starts again while the hand moves on, and the
    // person leaves.
    told([&] { compositor.inhibit(false); });
    told([&] { compositor.quiet(); });
    for (int second = 0; second < 20; ++second) {
      if (second == 10) told([&] { compositor.inhibit(true); });
      told([&] { compositor.quiet(SIGN_TIMEOUT_MS); });
      told([&] { compositor.input(); });
      time.advance_ms(1000);
    }
    const std::int64_t left = time.mono_ns();
    EXPECT_GE(last_input(), left - Notified::SIGN_WANTED_NS) << "the moves counted";
    time.advance_ms(Notified::TIMEOUT_MS);
    told([&] { compositor.quiet(); });
    time.advance_ms(600'000);
    EXPECT_LE(last_input(), left + c.most_after_leaving) << "the person left";
    if (c.version >= 2) {
      EXPECT_EQ(compositor.input_only_timeouts(), std::vector<std::uint32_t>{Notified::TIMEOUT_MS});
      EXPECT_EQ(compositor.ext_timeouts().size(), 1U) << "no sign asked for";
    } else {
      EXPECT_TRUE(compositor.input_only_timeouts().empty());
    }
  }
}

// Where the desktop tells pointer moves apart from the notifications (KWin's
// script), they count beside an inhibitor that holds version 1's
// notification, at the time they were made; keys still don't.
TEST_F(WaylandIdleClock, PointerMovesToldApartCountBesideAnInhibitor) {
  using testing::IdleCompositor;
  IdleCompositor compositor(IdleCompositor::Offers::Both);
  ASSERT_TRUE(compositor.ready());
  tracker_core::ManualClock time(0, 100 * S);
  std::atomic<std::int64_t> moved{-1};
  Session session{WAYLAND, nullptr, compositor.socket(), [&]() -> std::optional<std::int64_t> {
                    const std::int64_t at = moved.load();
                    return at < 0 ? std::nullopt : std::optional(at);
                  }};
  Clock clock(session, time);
  ASSERT_EQ(clock.source(), Source::ExtIdleNotify);
  const auto told = teller(compositor, clock);
  time.advance_ms(Notified::TIMEOUT_MS + 10);
  told([&] { compositor.quiet(); });

  // A video starts while the hand rests: keys tell nothing, moves do.
  told([&] { compositor.inhibit(true); });
  time.advance_ms(5000);
  told([&] { compositor.input(); });
  EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 105.51);
  moved = time.mono_ns() - 200 * MS;
  EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 0.2);
  time.advance_ms(30'000);
  EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 30.2) << "the notification is idle: only the move counts";

  // The video ends, the person works on, and it starts again: the
  // notification stays awake, and each move counts it awake on past the
  // bound.
  told([&] { compositor.inhibit(false); });
  told([&] { compositor.input(); });
  EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 0);
  told([&] { compositor.inhibit(true); });
  for (int second = 5; second <= 40; second += 5) {
    time.advance_ms(5000);
    moved = time.mono_ns() - 2 * S;
    EXPECT_DOUBLE_EQ(clock.seconds_since_input(), (T + LATE) / 1e9) << second;
  }
  // The person leaves: the bound after the last move, as without moves.
  const std::int64_t left = moved.load();
  time.advance_ms(60'000);
  EXPECT_EQ(time.mono_ns() - std::llround(clock.seconds_since_input() * 1e9),
            left + Notified::AWAKE_AT_MOST_NS - T - LATE);
}

// Input that never pauses keeps version 2's input-only notification awake:
// all of it counts, with no bound and no sign.
TEST_F(WaylandIdleClock, UnbrokenInputCountsWholeOnTheInputOnlyNotification) {
  using testing::IdleCompositor;
  IdleCompositor compositor(IdleCompositor::Offers::Both, 2);
  ASSERT_TRUE(compositor.ready());
  tracker_core::ManualClock time(0, 100 * S);
  Clock clock(Session{WAYLAND, nullptr, compositor.socket()}, time);
  ASSERT_EQ(clock.source(), Source::ExtIdleNotify);
  time.advance_ms(Notified::TIMEOUT_MS + 10);
  compositor.quiet();
  ASSERT_TRUE(heard(clock));
  compositor.input();
  ASSERT_TRUE(heard(clock));
  for (int second = 1; second <= 300; ++second) {
    time.advance_ms(1000);
    ASSERT_DOUBLE_EQ(clock.seconds_since_input(), (T + LATE) / 1e9) << second;
  }
  ASSERT_TRUE(compositor.settle());
  EXPECT_EQ(compositor.held(), std::vector<std::uint32_t>{Notified::TIMEOUT_MS}) << "no sign asked for";
  EXPECT_EQ(compositor.input_only_timeouts(), std::vector<std::uint32_t>{Notified::TIMEOUT_MS});
  EXPECT_TRUE(compositor.kde_timeouts().empty());
  // The hand stops: the last input is where it stopped.
  time.advance_ms(Notified::TIMEOUT_MS + 10);
  compositor.quiet();
  ASSERT_TRUE(heard(clock));
  time.advance_ms(60'000);
  EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 60 + T / 1e9);
}

TEST_F(WaylandIdleClock, ACompositorThatWentLeavesTheLastInputItTold) {
  using testing::IdleCompositor;
  auto compositor = std::make_unique<IdleCompositor>(IdleCompositor::Offers::ExtIdleNotify);
  ASSERT_TRUE(compositor->ready());
  tracker_core::ManualClock time(0, 100 * S);
  Clock clock(Session{WAYLAND, nullptr, compositor->socket()}, time);
  ASSERT_EQ(clock.source(), Source::ExtIdleNotify);
  compositor->tell(IdleCompositor::Event::Idled);
  ASSERT_TRUE(heard(clock));
  compositor->tell(IdleCompositor::Event::Resumed);
  ASSERT_TRUE(heard(clock));
  compositor.reset();
  time.advance_ms(2000);
  EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 2);
  EXPECT_EQ(clock.source(), Source::None);
  EXPECT_EQ(clock.fds(Clock::News::Unwanted)[0], -1);
}

// A compositor that answers no one for 3 s, as a busy KWin does: when the
// clock is first asked for, and while it is watched. The connection is
// kept, and what the compositor tells when it answers again is taken; the
// notification is timed from when the compositor made it.
TEST_F(WaylandIdleClock, ACompositorThatStallsKeepsItsClock) {
  using testing::IdleCompositor;
  struct Case {
    const char* what;
    bool person_types;  // right after the stall at the start
    double seconds;     // 1 s after the notification was made
  };
  const Case cases[] = {
      {"the person types on: the notification stays awake", true, Notified::TIMEOUT_MS / 1e3 + LATE / 1e9},
      // Timed from the request, the notification's first timeout (told 3 s
      // late) would stand for input.
      {"nobody there: its first timeout", false, 104},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IdleCompositor compositor(IdleCompositor::Offers::Both);
    ASSERT_TRUE(compositor.ready());
    tracker_core::ManualClock time(0, 100 * S);
    compositor.stall();
    Clock clock(Session{WAYLAND, nullptr, compositor.socket()}, time);
    EXPECT_EQ(clock.source(), Source::ExtIdleNotify) << "kept while the compositor says nothing";
    EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 100) << "no input known meanwhile";
    time.advance_ms(3000);
    compositor.resume();
    // The answers the connection waited for, then those to what it asked
    // on hearing them.
    for (int exchange = 0; exchange < 2; ++exchange) {
      ASSERT_TRUE(compositor.settle());
      EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 103);
    }
    EXPECT_EQ(compositor.ext_timeouts().size(), 1U);
    if (!c.person_types) {
      time.advance_ms(Notified::TIMEOUT_MS + 10);
      compositor.tell(IdleCompositor::Event::Idled);
      ASSERT_TRUE(compositor.settle());
      EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 103.51);
      time.advance_ms(490);
    } else {
      time.advance_ms(1000);
    }
    EXPECT_DOUBLE_EQ(clock.seconds_since_input(), c.seconds);
  }

  // Stalls while the clock is watched.
  IdleCompositor compositor(IdleCompositor::Offers::Both);
  ASSERT_TRUE(compositor.ready());
  tracker_core::ManualClock time(0, 100 * S);
  Clock clock(Session{WAYLAND, nullptr, compositor.socket()}, time);
  ASSERT_EQ(clock.source(), Source::ExtIdleNotify);
  time.advance_ms(Notified::TIMEOUT_MS + 10);
  compositor.tell(IdleCompositor::Event::Idled);
  ASSERT_TRUE(compositor.settle());
  EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 100.51);
  // Keys during a stall, told when it ends.
  time.advance_ms(10'000);
  compositor.stall();
  compositor.tell(IdleCompositor::Event::Resumed);
  for (int second = 0; second < 3; ++second) {
    time.advance_ms(1000);
    EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 100.51 + 10 + second + 1);
  }
  EXPECT_EQ(clock.source(), Source::ExtIdleNotify);
  compositor.resume();
  ASSERT_TRUE(compositor.settle());
  EXPECT_DOUBLE_EQ(clock.seconds_since_input(), 0);
  // Typing goes on through the next stall: no idle time comes of it.
  compositor.stall();
  for (int second = 0; second < 3; ++second) {
    time.advance_ms(1000);
    EXPECT_DOUBLE_EQ(clock.seconds_since_input(), Notified::TIMEOUT_MS / 1e3 + LATE / 1e9);
  }
  compositor.resume();
  EXPECT_EQ(compositor.ext_timeouts().size(), 1U) << "one connection all along";
}

TEST_F(WaylandIdleClock, APersonsKeysInAWaylandProgramAreTimedByTheCompositor) {
  if (!testing::WaylandSession::available() || !tracker_core::testing::installed("wtype") ||
      !tracker_core::testing::installed("foot")) {
    GTEST_SKIP() << "sway, wtype or foot is not installed";
  }
  testing::WaylandSession session;
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(session.start({"foot"}));
  ASSERT_TRUE(session.wait_for([&] {
    const auto focused = session.focused();
    return focused && focused->value("app_id", "") == "foot";
  }));

  Clock clock(Session{WAYLAND, nullptr, session.wayland_display()});
  EXPECT_EQ(clock.source(), Source::KdeIdle) << "sway 1.7 offers org_kde_kwin_idle alone";
  // Watched as the input thread does, so that each notification is timed
  // as it comes.
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done.load()) {
      pollfd p{clock.fds(Clock::News::Unwanted)[0], POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) clock.dispatch();
    }
  });
  const auto mono = [] { return tracker_core::SystemClock::instance().mono_ns(); };
  const std::int64_t before = mono();
  EXPECT_LT(last_input_at(clock), before) << "nothing typed yet";

  ASSERT_TRUE(session.type("hello"));
  const std::int64_t after = mono();
  // Once the compositor has told of the keys and their end, the clock
  // stays at their time: within the typing and the notification's
  // lateness.
  std::int64_t last = 0;
  EXPECT_TRUE(session.wait_for([&] {
    const std::int64_t seen = last_input_at(clock);
    const bool settled = seen >= before && std::llabs(seen - last) < 10 * MS;
    last = seen;
    return settled;
  }));
  EXPECT_GE(last, before);
  EXPECT_LE(last, after + LATE);
  done.store(true);
  watcher.join();
}


// ---- Input that never pauses, and an idle inhibitor, on the real desktops

// GNOME's session manager, as far as Mutter's idle monitor asks: which
// actions its inhibitors hold (8: idle). Owned before the compositor
// starts, which looks for it then.
class SessionManager {
 public:
  explicit SessionManager(const std::string& address) : bus_(address.c_str()) {}
  bool ready() {
    return bus_.ready() && bus_.own("org.gnome.SessionManager") &&
           bus_.serve(PATH, R"(<node><interface name="org.gnome.SessionManager">
                                 <property name="InhibitedActions" type="u" access="read"/>
                               </interface></node>)",
                      [](const testing::BusDouble::Call&) { return testing::BusDouble::value(nullptr); },
                      {{"InhibitedActions", g_variant_new_uint32(0)}});
  }
  void inhibit_idle() { bus_.change(PATH, "InhibitedActions", g_variant_new_uint32(8)); }

 private:
  static constexpr const char* PATH = "/org/gnome/SessionManager";
  testing::BusDouble bus_;
};

enum class Desk { Sway, KWin, Mutter, Shell };

std::string desk_name(const ::testing::TestParamInfo<Desk>& info) {
  switch (info.param) {
    case Desk::Sway: return "sway";
    case Desk::KWin: return "kwin";
    case Desk::Mutter: return "mutter";
    case Desk::Shell: return "gnome_shell";
  }
  return "unknown";
}

// One of the desktops, headless, with a hand on its seat and a way to hold
// an idle inhibitor: a window that holds one on sway and KWin, GNOME's
// session manager saying one is held on Mutter and GNOME Shell.
class RealDesk {
 public:
  explicit RealDesk(Desk desk) : desk_(desk) {}

  // Whether it came up; why not otherwise.
  bool start(std::string& why) {
    const std::filesystem::path artifacts = std::filesystem::path(QUORVANE_ARTIFACTS) / "idle-inhibitor";
    std::filesystem::create_directories(artifacts);
    const std::filesystem::path log = artifacts / (desk_name({desk_, 0}) + ".log");
    if (desk_ == Desk::Shell) {
      gnome_.emplace(log);
      if (!gnome_->start_shell({}, [&](const std::string& bus) {
            manager_.emplace(bus);
            return manager_->ready();
          })) {
        why = "GNOME Shell did not start:\n" + gnome_->log_text();
        return false;
      }
      env_.set("DBUS_SESSION_BUS_ADDRESS", gnome_->session_bus().c_str());
      return true;
    }
    // Mutter and KWin serve on a session bus of the test's own, which Mutter
    // joins as another user.
    const std::filesystem::path config = tracker_core::testing::write_session_bus_config(
        folder_.path(), std::nullopt, tracker_core::testing::BusUsers::Any);
    bus_.emplace(std::vector<std::string>{"dbus-daemon", "--nofork", "--nopidfile", "--print-address=1",
                                          "--config-file=" + config.string()},
                 tracker_core::testing::ChildOptions{.collect = tracker_core::testing::Collect::Output});
    const auto address = bus_->next_line();
    if (!address) {
      why = "no session bus";
      return false;
    }
    bus_address_ = *address;
    if (desk_ == Desk::Mutter) {
      manager_.emplace(*address);
      if (!manager_->ready()) {
        why = "no session manager";
        return false;
      }
    }
    const auto compositor = desk_ == Desk::Sway    ? testing::WaylandSession::Compositor::Sway
                            : desk_ == Desk::KWin ? testing::WaylandSession::Compositor::KWin
                                                  : testing::WaylandSession::Compositor::Mutter;
    wayland_.emplace(testing::WaylandSession::Options{.compositor = compositor,
                                                      .log = log,
                                                      .session_bus = *address,
                                                      .fake_keys = FAKE_KEYS_PROGRAM,
                                                      .hand = WAYLAND_HAND});
    if (!wayland_->ready()) {
      why = "the compositor did not come up; its log is " + log.string();
      return false;
    }
    // sway and KWin are asked nothing on the bus.
    env_.set("DBUS_SESSION_BUS_ADDRESS", desk_ == Desk::Mutter ? address->c_str() : "unix:path=/nonexistent");
    return true;
  }

  // The session bus the compositor is on (but GNOME Shell's).
  const std::string& bus() const { return bus_address_; }

  Session session() const {
    if (wayland_ && desk_ != Desk::Mutter) return Session{WAYLAND, nullptr, wayland_->wayland_display()};
    return Session{{Source::MutterIdleMonitor}, nullptr, ""};
  }

  bool move_pointer(std::chrono::seconds how_long) {
    return gnome_ ? gnome_->move_pointer(how_long) : wayland_->move_pointer(how_long);
  }

  bool hold_idle_inhibitor() {
    if (!manager_) return wayland_->hold_idle_inhibitor();
    manager_->inhibit_idle();
    return true;
  }

  static bool available(Desk desk) {
    using tracker_core::testing::installed;
    switch (desk) {
      case Desk::Sway: return testing::WaylandSession::available();
      case Desk::KWin:
        return testing::WaylandSession::available(testing::WaylandSession::XWayland::Off,
                                                  testing::WaylandSession::Compositor::KWin);
      case Desk::Mutter:
        return testing::WaylandSession::available(testing::WaylandSession::XWayland::Off,
                                                  testing::WaylandSession::Compositor::Mutter);
      case Desk::Shell: return testing::GnomeSession::available();
    }
    return false;
  }

 private:
  Desk desk_;
  tracker_core::testing::TempFolder folder_;
  tracker_core::testing::ScopedEnv env_;
  std::optional<tracker_core::testing::Child> bus_;
  std::string bus_address_;
  std::optional<SessionManager> manager_;
  std::optional<testing::WaylandSession> wayland_;
  std::optional<testing::GnomeSession> gnome_;
};

// The input seconds the clock shows as the input thread reads it (each
// second the last input moved, the second it moved to), read alongside as
// the input thread does.
class ShownSeconds {
 public:
  explicit ShownSeconds(Clock& clock) : clock_(clock), thread_([this] { run(); }) {}
  ~ShownSeconds() {
    done_.store(true);
    thread_.join();
  }
  ShownSeconds(const ShownSeconds&) = delete;
  ShownSeconds& operator=(const ShownSeconds&) = delete;

  // The input seconds (monotonic seconds) shown from `from` on.
  std::vector<std::int64_t> seconds_from(std::int64_t from) {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> out;
    for (const std::int64_t s : seconds_) {
      if (s * S >= from) out.push_back(s);
    }
    return out;
  }

 private:
  void run() {
    std::int64_t last = 0;
    while (!done_.load()) {
      pollfd p{clock_.fds(Clock::News::Unwanted)[0], POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) clock_.dispatch();
      const std::int64_t at = last_input_at(clock_);
      if (std::llabs(at - last) > 50 * MS) {
        last = at;
        std::lock_guard lock(mutex_);
        if (seconds_.empty() || seconds_.back() != at / S) seconds_.push_back(at / S);
      }
    }
  }

  Clock& clock_;
  std::mutex mutex_;
  std::vector<std::int64_t> seconds_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The hand moves for that long: once the clock has told its last moves
// (once idle if not before), the input seconds shown from the first move
// leave no gap wider than presence bridges (30 s). `until`: when it
// stopped.
void moves_count_all_along(RealDesk& desk, ShownSeconds& reading, std::chrono::seconds moving, std::int64_t& until) {
  constexpr std::int64_t BRIDGED = 30;
  const auto& mono = tracker_core::SystemClock::instance();
  const std::int64_t from = mono.mono_ns();
  ASSERT_TRUE(desk.move_pointer(moving));
  until = mono.mono_ns();
  ASSERT_TRUE(tracker_core::testing::poll_until([&] { return !reading.seconds_from(until - 2 * S).empty(); },
                                                std::chrono::seconds(60), std::chrono::milliseconds(20)))
      << "the last moves were not told";
  const std::vector<std::int64_t> seen = reading.seconds_from(from);
  ASSERT_FALSE(seen.empty()) << "no input told";
  std::int64_t widest = seen.front() - from / S;
  for (std::size_t i = 1; i < seen.size(); ++i) widest = std::max(widest, seen[i] - seen[i - 1]);
  EXPECT_LE(widest, BRIDGED) << seen.size() << " input seconds in " << (until - from) / S << " s";
}

class RealIdleClock : public ::testing::TestWithParam<Desk> {};

// The hand moves for longer than staying awake counts alone, and longer
// than presence bridges after that: every second of it is close to an
// input second. Then a video starts while the hand is on the mouse, and
// the person leaves: no input counts past the bound after the last move.
TEST_P(RealIdleClock, InputThatNeverPausesCountsAllAlongAndAnInhibitorDoesNot) {
  if (!RealDesk::available(GetParam())) GTEST_SKIP() << desk_name({GetParam(), 0}) << " is not installed";
  tracker_core::log::set_stdout(false);
  RealDesk desk(GetParam());
  std::string why;
  ASSERT_TRUE(desk.start(why)) << why;
  Clock clock(desk.session());
  ASSERT_TRUE(tracker_core::testing::poll_until([&] { return clock.source() != Source::None; },
                                                std::chrono::seconds(120), std::chrono::milliseconds(50)));
  const auto& mono = tracker_core::SystemClock::instance();
  ShownSeconds reading(clock);
  // Quiet first, as the clock tells.
  ASSERT_TRUE(tracker_core::testing::poll_until([&] { return clock.seconds_since_input() >= 1.0; },
                                                std::chrono::seconds(60), std::chrono::milliseconds(20)));

  std::int64_t moved_until = 0;
  ASSERT_NO_FATAL_FAILURE(moves_count_all_along(desk, reading, std::chrono::seconds(60), moved_until));

  // A video starts while the hand moves, and the person leaves.
  std::thread hand([&] { EXPECT_TRUE(desk.move_pointer(std::chrono::seconds(6))); });
  EXPECT_TRUE(desk.hold_idle_inhibitor());
  hand.join();
  const std::int64_t left = mono.mono_ns();
  ASSERT_TRUE(tracker_core::testing::poll_until(
      [&] { return clock.seconds_since_input() >= (Notified::AWAKE_AT_MOST_NS + 5 * S) / 1e9; },
      std::chrono::seconds(120), std::chrono::milliseconds(50)))
      << "the inhibitor counts as input";
  EXPECT_LE(last_input_at(clock), left + Notified::AWAKE_AT_MOST_NS);
}

INSTANTIATE_TEST_SUITE_P(Desktops, RealIdleClock, ::testing::Values(Desk::Sway, Desk::KWin, Desk::Mutter, Desk::Shell),
                         desk_name);

// KWin before 6.4 holds its idle notifications while an idle inhibitor is
// held, and tells no input through them; it tells its script of each
// pointer move all the same. A video starts while the hand rests, then the
// hand moves for longer than presence bridges: the moves count all along,
// and nothing past the bound once the hand stops.
TEST(RealKWinIdleClock, PointerMovesBesideAnIdleInhibitorCountThroughItsScript) {
  if (!RealDesk::available(Desk::KWin)) GTEST_SKIP() << "kwin is not installed";
  tracker_core::log::set_stdout(false);
  RealDesk desk(Desk::KWin);
  std::string why;
  ASSERT_TRUE(desk.start(why)) << why;
  tracker_core::testing::ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", desk.bus().c_str());
  tracker_core::testing::TempFolder folder;
  kwin::KWin kwin(folder.path().string());
  ASSERT_TRUE(tracker_core::testing::poll_until([&] { return kwin.read().has_value(); }, std::chrono::seconds(120),
                                                std::chrono::milliseconds(50)))
      << "KWin ran no script";
  Session session = desk.session();
  session.pointer_moved = [&] { return kwin.pointer_moved(); };
  Clock clock(session);
  ASSERT_TRUE(tracker_core::testing::poll_until([&] { return clock.source() != Source::None; },
                                                std::chrono::seconds(120), std::chrono::milliseconds(50)));
  ShownSeconds reading(clock);
  ASSERT_TRUE(tracker_core::testing::poll_until([&] { return clock.seconds_since_input() >= 1.0; },
                                                std::chrono::seconds(60), std::chrono::milliseconds(20)));
  ASSERT_TRUE(desk.hold_idle_inhibitor());

  std::int64_t moved_until = 0;
  ASSERT_NO_FATAL_FAILURE(moves_count_all_along(desk, reading, std::chrono::seconds(45), moved_until));

  ASSERT_TRUE(tracker_core::testing::poll_until(
      [&] { return clock.seconds_since_input() >= (Notified::AWAKE_AT_MOST_NS + 5 * S) / 1e9; },
      std::chrono::seconds(120), std::chrono::milliseconds(50)))
      << "the inhibitor counts as input";
  EXPECT_LE(last_input_at(clock), moved_until + Notified::AWAKE_AT_MOST_NS);
}

}  // namespace
}  // namespace tracker_macos::linux_system::idle
