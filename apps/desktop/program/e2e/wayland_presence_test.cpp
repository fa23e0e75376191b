// The program on each real Wayland compositor it knows (sway, Mutter and
// KWin, headless, with XWayland), a native Wayland terminal in front: the
// person's keys, which only the compositor sees, make them present, every
// minute they type in active and their time work time, and a drag that
// never pauses keeps every minute of it active; the terminal is
// named where the desktop tells, the hot keys fire while an X program is in
// front, screenshots where the desktop gives them show the screen, and the
// program's threads and connections stay as many as they were.

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "apps/desktop/program/e2e/driven_program.h"
#include "tracker-core/clock.h"
#include "tracker-macos/system/linux/linux_system.h"
#include "tracker-macos/system/linux/testing/wayland_session.h"

namespace quorvane_lib::e2e {
namespace {

using namespace testing;
using tracker_macos::linux_system::testing::WaylandSession;
using Compositor = WaylandSession::Compositor;

// A text of the status; empty when it is null or missing.
std::string text(const Json& status, const char* key) {
  return status.contains(key) && status[key].is_string() ? status[key].get<std::string>() : "";
}

// The last lines of a log, enough for a failure to show.
std::string last_lines(const std::string& log) {
  constexpr std::size_t MOST = 4000;
  return log.size() > MOST ? log.substr(log.find('\n', log.size() - MOST) + 1) : log;
}

std::int64_t now_ms() { return tracker_core::SystemClock::instance().wall_ms(); }

// What the program holds open: its threads and its sockets (the bus, the
// compositor, the X server, the service). The web engine's garbage
// collector starts a pool of threads, as many as the machine has cores, at
// its first collection, whenever that comes: they are not counted.
struct Held {
  std::size_t threads = 0;
  std::size_t sockets = 0;
  std::string thread_names;  // for a failure to show
};

Held held_by(pid_t pid) {
  Held out;
  std::error_code ec;
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::vector<std::string> names;
  for (auto it = fs::directory_iterator(proc / "task", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name;
    std::getline(std::ifstream(it->path() / "comm"), name);
    if (name.find("HeapHelper") != std::string::npos || name.find("Collector") != std::string::npos) continue;
    ++out.threads;
    names.push_back(name);
  }
  std::ranges::sort(names);
  for (const std::string& n : names) out.thread_names += n + ", ";
  for (auto it = fs::directory_iterator(proc / "fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (fs::read_symlink(it->path(), ec).string().starts_with("socket:")) ++out.sockets;
  }
  return out;
}

// What the program holds for good: counted every 200 ms on a thread of its
// own while it lives, and judged by the counts that stay, since a
// connection made for one request, or a thread started for one task, comes
// and goes.
class HeldSampler {
 public:
  explicit HeldSampler(pid_t pid)
      : thread_([this, pid](std::stop_token stop) {
          std::mutex sleep;
          std::condition_variable_any woken;
          while (!stop.stop_requested()) {
            Held h = held_by(pid);
            {
              std::lock_guard lock(mutex_);
              samples_.push_back(std::move(h));
            }
            std::unique_lock lock(sleep);
            woken.wait_for(lock, stop, std::chrono::milliseconds(200), [] { return false; });
          }
        }) {}

  // Where the samples taken from now on begin.
  std::size_t mark() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
  }

  // What stayed between two marks: for threads and sockets each, the first
  // count ten samples in a row (2 s) agreed on; without such a run, the
  // least count seen, as passing ones only add.
  Held lasting(std::size_t from, std::size_t to) const {
    Held out;
    steady(from, to, out);
    return out;
  }

  // The same from the mark on, waiting up to `within` for the counts to stay.
  Held lasting_from(std::size_t from, std::chrono::seconds within) const {
    Held out;
    eventually([&] { return steady(from, SIZE_MAX, out); }, within);
    return out;
  }

 private:
  static constexpr std::size_t STEADY = 10;

  bool steady(std::size_t from, std::size_t to, Held& out) const {
    std::lock_guard lock(mutex_);
    to = std::min(to, samples_.size());
    const auto first_run = [&](auto count) -> std::optional<std::size_t> {
      for (std::size_t i = from, same = 0; i < to; ++i) {
        same = i > from && count(samples_[i]) == count(samples_[i - 1]) ? same + 1 : 1;
        if (same == STEADY) return i;
      }
      return std::nullopt;
    };
    const auto least = [&](auto count) {
      std::size_t at = from;
      for (std::size_t i = from; i < to; ++i) at = count(samples_[i]) < count(samples_[at]) ? i : at;
      return at;
    };
    const auto threads = [](const Held& h) { return h.threads; };
    const auto sockets = [](const Held& h) { return h.sockets; };
    if (from >= to) return false;
    const auto steady_threads = first_run(threads), steady_sockets = first_run(sockets);
    const std::size_t t = steady_threads.value_or(least(threads)), k = steady_sockets.value_or(least(sockets));
    out = {samples_[t].threads, samples_[k].sockets, samples_[t].thread_names};
    return steady_threads && steady_sockets;
  }

  mutable std::mutex mutex_;
  std::vector<Held> samples_;
  std::jthread thread_;  // last: it stops before the samples go
};

// The screen as the program would take it, from this process with the
// session's variables; none where the desktop gives no screenshot. Kept
// in the build folder for a person to look at.
std::optional<tracker_macos::Picture> screenshot(const WaylandSession& session, const std::string& name) {
  session.use_in_this_process();
  tracker_macos::linux_system::LinuxSystem sys;
  const auto displays = sys.shareable_displays(std::chrono::seconds(5));
  if (!displays || displays->empty()) return std::nullopt;
  const auto& d = displays->front();
  auto picture = sys.capture_display(d, static_cast<std::uint32_t>(d.frame.width),
                                     static_cast<std::uint32_t>(d.frame.height), std::chrono::seconds(5));
  if (!picture || picture->width == 0) return std::nullopt;
  std::vector<guint8> rgb;
  rgb.reserve(std::size_t{picture->width} * picture->height * 3);
  for (std::size_t i = 0; i + 3 < picture->rgbx.size(); i += 4) {
    rgb.insert(rgb.end(), {picture->rgbx[i], picture->rgbx[i + 1], picture->rgbx[i + 2]});
  }
  const fs::path folder = fs::path(QUORVANE_ARTIFACTS) / "wayland";
  fs::create_directories(folder);
  GdkPixbuf* image = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8,
                                              static_cast<int>(picture->width), static_cast<int>(picture->height),
                                              static_cast<int>(picture->width * 3), nullptr, nullptr);
  gdk_pixbuf_save(image, (folder / name).c_str(), "png", nullptr, nullptr);
  g_object_unref(image);
  return picture;
}

// How many distinct colours a picture shows, up to a few: a black or blank
// screen shows one.
std::size_t colours(const tracker_macos::Picture& p) {
  std::vector<std::uint32_t> seen;
  for (std::size_t i = 0; i + 3 < p.rgbx.size() && seen.size() < 8; i += 4 * 97) {
    const std::uint32_t c = p.rgbx[i] << 16 | p.rgbx[i + 1] << 8 | p.rgbx[i + 2];
    if (std::ranges::find(seen, c) == seen.end()) seen.push_back(c);
  }
  return seen.size();
}

// foot 1.13 divides by the physical size of KWin's virtual output, which is
// none: on KWin the person types into a GTK program's entry instead.
enum class TypedInto { Terminal, Entry };

struct Desktop {
  Compositor compositor;
  TypedInto typed_into;
  // The front program's name in the minutes while the person types;
  // none where the desktop tells no program its front one.
  std::optional<std::string> front;
  // Whether the desktop gives this program screenshots without a portal.
  bool screenshots;
};

std::string desktop_name(const ::testing::TestParamInfo<Desktop>& info) {
  switch (info.param.compositor) {
    case Compositor::Sway: return "sway";
    case Compositor::Mutter: return "mutter";
    case Compositor::KWin: return "kwin";
  }
  return "unknown";
}

void PrintTo(const Desktop& d, std::ostream* out) { *out << WaylandSession::name(d.compositor); }

class WaylandPresence : public ::testing::TestWithParam<Desktop> {};

TEST_P(WaylandPresence, APersonTypingInAWaylandProgramIsPresentAndAtWork) {
  const Desktop desktop = GetParam();
  if (!WaylandSession::available(WaylandSession::XWayland::On, desktop.compositor) ||
      !tracker_core::testing::installed("foot") || !tracker_core::testing::installed("xmessage") ||
      !tracker_core::testing::installed("zenity") ||
      (desktop.compositor == Compositor::Sway && !tracker_core::testing::installed("wtype"))) {
    GTEST_SKIP() << WaylandSession::name(desktop.compositor) << ", XWayland, xhost, foot, zenity, xmessage or the "
                 << "compositor's typist is not installed";
  }
  World world({}, World::Screen::Given);
  std::string why;
  ASSERT_TRUE(world.ready(why)) << why;
  const fs::path artifacts = fs::path(QUORVANE_ARTIFACTS) / "wayland";
  fs::create_directories(artifacts);
  const std::string name(WaylandSession::name(desktop.compositor));
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  WaylandSession session({.compositor = desktop.compositor,
                          .x = WaylandSession::XWayland::On,
                          .log = artifacts / (name + ".log"),
                          .session_bus = bus != nullptr ? bus : "",
                          .fake_keys = FAKE_KEYS_PROGRAM,
                          .hand = WAYLAND_HAND});
  ASSERT_TRUE(session.ready()) << name << " didn't come up; its log is " << (artifacts / (name + ".log"));

  std::map<std::string, std::string> client;
  for (const std::string& entry : session.client_env()) {
    client[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
  }
  auto program = world.start_program(client);
  const PageDriver page(world.driver_socket());
  const auto status = [&] { return page.status().value_or(Json::object()); };
  ASSERT_TRUE(page.shown_at_start(*program, "Sign in")) << program->output();
  const auto signed_in = sign_in_by_command(page);
  ASSERT_TRUE(signed_in && signed_in->contains("ok")) << (signed_in ? signed_in->dump() : "no answer");
  ASSERT_EQ(page.command("main", "start_work", Json{{"projectId", fake_service::DEMO_PROJECT}}), (Json{{"ok", nullptr}}));

  // The Wayland program, opened after the program's window, takes the
  // keyboard; what it is given it writes down (the terminal at once, the
  // entry when the person presses Return), so the test knows the keys
  // reach it.
  const auto open_typed_into = [&](const fs::path& file) {
    std::ofstream(file).close();
    if (desktop.typed_into == TypedInto::Terminal) {
      return session.start({"foot", "sh", "-c", "stty -icanon -echo; exec cat > " + file.string()}).has_value();
    }
    tracker_core::testing::ChildOptions options;
    options.log = file;
    options.env = std::vector<std::string>{};
    for (char** e = environ; *e != nullptr; ++e) options.env->emplace_back(*e);
    for (const std::string& entry : session.client_env()) options.env->push_back(entry);
    options.env->push_back("GDK_BACKEND=wayland");
    // GTK reaches no Wayland display without a runtime folder.
    const fs::path runtime = world.dir() / "entry-runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    options.env->push_back("XDG_RUNTIME_DIR=" + runtime.string());
    // Keys go nowhere else once KWin has made the entry's window the
    // active one: none of XWayland's windows is then (the program's own
    // window would take them, and a Return there presses its button).
    return session.start({"zenity", "--entry", "--title", "Notes", "--text", "Write"}, options).has_value() &&
           session.wait_for([&] { return session.active_x_window() == std::optional<std::uint32_t>(0); });
  };
  // (The file also takes the program's complaints: the keys themselves
  // are looked for.)
  const auto holds = [](const fs::path& file, std::string_view what) {
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find(what) != std::string::npos;
  };
  const auto written = [&](const fs::path& file, std::string_view what) {
    if (desktop.typed_into == TypedInto::Entry && !session.chord("return")) return false;
    return eventually([&] { return holds(file, what); }, std::chrono::seconds(15));
  };
  const fs::path probe_file = world.dir() / "probe", typed = world.dir() / "typed";
  ASSERT_TRUE(open_typed_into(probe_file));
  if (desktop.compositor == Compositor::Sway) {
    // (An X program's node has a null app id.)
    ASSERT_TRUE(session.wait_for([&] {
      const auto focused = session.command("[app_id=foot] focus") ? session.focused() : std::nullopt;
      return focused && focused->contains("app_id") && (*focused)["app_id"] == "foot";
    }));
  }
  ASSERT_TRUE(eventually([&] { return session.type("zq") && written(probe_file, "zq"); })) << "no key reached the program";
  if (desktop.typed_into == TypedInto::Entry) {
    // The probe's entry closed on its Return, and KWin hands the keyboard
    // back to the program's window: until it has, the entry opened next
    // would seem to have the keyboard already, and a busy machine shows
    // that entry seconds later, after the first words went to the
    // program's window (whose buttons a space presses).
    ASSERT_TRUE(session.wait_for([&] { return session.active_x_window().value_or(0) != 0; }))
        << "the program's window never had the keyboard back";
    ASSERT_TRUE(open_typed_into(typed));
  }
  ASSERT_TRUE(eventually([&] {
    const Json s = status();
    return text(s, "phase") == "working";
  })) << status().dump();

  // The person types, with the pauses a person makes, through the whole
  // next minute: every minute they typed in is then kept, and one at least
  // they typed in from its start to its end. A pause is timed from the
  // start of the word before, however long the compositor took to take its
  // keys; when each word was taken is kept, as on a busy machine they are
  // taken later and fewer.
  const fs::path db = world.data_folder() / "tracker.db";
  const std::int64_t typing_from = now_ms();
  const std::int64_t typing_until = (typing_from + 59'999) / 60'000 * 60'000 + 60'000;
  const auto worked_before = status().value("workedSeconds", 0);
  constexpr std::array<int, 7> PAUSES_MS{1100, 2700, 600, 3300, 1900, 900, 2300};
  std::vector<std::pair<std::int64_t, std::int64_t>> words;  // when each was sent and when it was taken
  bool present = false;
  auto held = std::make_unique<HeldSampler>(program->pid());
  std::optional<std::size_t> settled_from;
  for (std::size_t i = 0; now_ms() < typing_until; ++i) {
    const std::int64_t sent = now_ms();
    ASSERT_TRUE(session.type("work "));
    words.emplace_back(sent, now_ms());
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::max<std::int64_t>(sent + PAUSES_MS[i % PAUSES_MS.size()] - now_ms(), 0)));
    present = present || text(status(), "current") == "active";
    // Counted once the program has settled in: after the first 20 s.
    if (!settled_from && now_ms() - typing_from > 20'000) settled_from = held->mark();
  }
  const std::int64_t typed_until = now_ms();
  EXPECT_TRUE(present) << status().dump() << program->output();
  // (The terminal writes to the probe's file all along.)
  EXPECT_TRUE(desktop.typed_into == TypedInto::Terminal ? eventually([&] { return holds(probe_file, "work work work"); })
                                                         : written(typed, "work work work"))
      << "the Wayland program had few of the keys";
  const auto worked = status().value("workedSeconds", 0) - worked_before;
  EXPECT_GE(worked, (typed_until - typing_from) / 2000) << status().dump() << "\nthe program's log ends:\n"
                                                        << last_lines(program->output());

  // Every minute touched by the typing is active, with most of its typed
  // seconds active ones; the typed-in program is named, where the desktop
  // tells, in the minutes the typing filled (in one it only touched, the
  // program's own window may rightly have been in front for longer).
  const std::int64_t first_minute = typing_from / 60'000 * 60'000;
  std::vector<MinuteRow> rows;
  ASSERT_TRUE(eventually([&] {
    rows = minute_rows(db);
    return std::ranges::count_if(rows, [&](const MinuteRow& m) {
             return m.minute_ms >= first_minute && m.minute_ms < typing_until;
           }) == (typing_until - first_minute) / 60'000;
  })) << rows.size() << " minutes kept";
  int filled_minutes = 0;
  for (const MinuteRow& m : rows) {
    if (m.minute_ms < first_minute || m.minute_ms >= typing_until) continue;
    const std::int64_t from = std::max(m.minute_ms, typing_from), to = std::min(m.minute_ms + 60'000, typed_until);
    std::set<std::int64_t> seconds_taken;
    std::int64_t slowest = 0;
    for (const auto& [sent, taken] : words) {
      if (taken >= m.minute_ms && taken < m.minute_ms + 60'000) seconds_taken.insert(taken / 1000);
      slowest = std::max(slowest, taken - sent);
    }
    SCOPED_TRACE(::testing::Message() << "the minute at " << m.minute_ms << ", typed in for " << (to - from) / 1000
                                      << " s, words taken in " << seconds_taken.size() << " of its seconds, "
                                      << words.size() << " words in all, the slowest taken in " << slowest << " ms");
    EXPECT_EQ(m.state, "active");
    // Each second a word was taken in is input the program must count; a
    // few at the minute's edges may fall to the minute beside it.
    EXPECT_GE(m.active_seconds, static_cast<std::int64_t>(seconds_taken.size()) - 5);
    const bool filled = m.minute_ms >= typing_from && m.minute_ms + 60'000 <= typed_until;
    filled_minutes += filled ? 1 : 0;
    if (desktop.front && filled) {
      EXPECT_EQ(m.app, *desktop.front);
    }
  }
  EXPECT_GE(filled_minutes, 1);

  // Threads and connections: none added for good while the person typed.
  ASSERT_TRUE(settled_from);
  const std::size_t typing_ended = held->mark();
  const Held first_held = held->lasting(*settled_from, typing_ended);
  const Held last_held = held->lasting_from(typing_ended, LONG_WAIT);
  held.reset();
  std::cout << name << ": threads " << first_held.threads << " then " << last_held.threads << ", sockets "
            << first_held.sockets << " then " << last_held.sockets << std::endl;
  EXPECT_LE(last_held.threads, first_held.threads + 2)
      << "threads at first: " << first_held.thread_names << "\nat last: " << last_held.thread_names;
  EXPECT_LE(last_held.sockets, first_held.sockets + 1) << "sockets at first " << first_held.sockets;

  // The person drags (draws, scrolls steadily) without a pause through a
  // whole minute and 5 s either side of it: that minute is active all
  // along, as far as the compositor saw the hand. sway and KWin take each
  // move as it is made; a busy Mutter may take them late, so there the
  // minute is judged from when its own idle clock first and last showed
  // them.
  {
    const std::int64_t drag_from = now_ms();
    const std::int64_t judged = (drag_from + 5'000 + 59'999) / 60'000 * 60'000;
    const auto dragging = std::chrono::seconds((judged + 65'000 - drag_from + 999) / 1000);
    const auto mutter_idle_ms = [&]() -> std::optional<std::int64_t> {
      auto connection = tracker_macos::linux_system::dbus::connect(bus != nullptr ? bus : "");
      if (!connection) return std::nullopt;
      const auto idle = tracker_macos::linux_system::dbus::call(
          connection->get(),
          {"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
           "GetIdletime", nullptr, "(t)"},
          std::chrono::seconds(10));
      if (!idle) return std::nullopt;
      guint64 ms = 0;
      g_variant_get(idle->get(), "(t)", &ms);
      return static_cast<std::int64_t>(ms);
    };
    // When the compositor shows the hand's first and last moves (epoch ms).
    std::int64_t shown_from = drag_from, shown_until = 0;
    std::thread first_move;
    if (desktop.compositor == Compositor::Mutter) {
      first_move = std::thread([&] {
        EXPECT_TRUE(eventually(
            [&] {
              const std::int64_t asked = now_ms();
              const auto idle = mutter_idle_ms();
              if (!idle || asked - *idle < drag_from) return false;
              shown_from = asked - *idle;
              return true;
            },
            std::chrono::seconds(120)))
            << "Mutter never showed the hand";
      });
    }
    ASSERT_TRUE(session.move_pointer(dragging));
    shown_until = now_ms();
    if (first_move.joinable()) first_move.join();
    if (desktop.compositor == Compositor::Mutter) {
      EXPECT_TRUE(eventually(
          [&] {
            const std::int64_t asked = now_ms();
            const auto idle = mutter_idle_ms();
            if (!idle || *idle < 1000) return false;
            shown_until = asked - *idle;
            return true;
          },
          std::chrono::seconds(120)))
          << "Mutter never showed the hand's end";
    }
    const std::int64_t shown =
        std::max<std::int64_t>(std::min(shown_until, judged + 60'000) - std::max(shown_from, judged), 0) / 1000;
    std::optional<MinuteRow> minute;
    ASSERT_TRUE(eventually(
        [&] {
          for (const MinuteRow& m : minute_rows(db)) {
            if (m.minute_ms == judged) minute = m;
          }
          return minute.has_value();
        },
        std::chrono::seconds(120)))
        << "the minute dragged through was not kept";
    SCOPED_TRACE(::testing::Message() << "the compositor showed the hand in " << shown << " s of the minute");
    EXPECT_EQ(minute->state, "active");
    EXPECT_GE(minute->active_seconds, std::min<std::int64_t>(55, shown - 5)) << last_lines(program->output());
  }

  // The work keys, switched on: X grabs on the compositor's XWayland, which
  // fire while an X program is in front.
  ASSERT_EQ(page.command("main", "set_shortcuts", Json{{"on", true}}), (Json{{"ok", nullptr}}));
  const Json keys_status = status();
  EXPECT_TRUE(keys_status.value("shortcuts", false)) << keys_status.dump();
  EXPECT_EQ(text(keys_status, "hotKeys"), "xWindows") << keys_status.dump();
  // (xmessage asks for no keyboard focus unless told to.)
  ASSERT_TRUE(session.start({"xmessage", "-xrm", "*input: true", "-geometry", "300x100+40+40", "an X program"}));
  if (desktop.compositor == Compositor::Sway) {
    ASSERT_TRUE(session.wait_for([&] {
      const auto focused = session.command("[class=Xmessage] focus") ? session.focused() : std::nullopt;
      return focused && focused->contains("app_id") && (*focused)["app_id"].is_null();
    }));
  }
  bool on_break = false;
  for (int i = 0; i < 6 && !on_break; ++i) {
    ASSERT_TRUE(session.chord("ctrl+alt+b"));
    on_break = eventually([&] { return text(status(), "phase") == "on_break"; }, std::chrono::seconds(10));
  }
  EXPECT_TRUE(on_break) << "Ctrl+Alt+B with an X program in front: " << status().dump() << "\nthe program's log ends:\n"
                        << last_lines(program->output());

  // The screen, where the desktop gives it, is a picture of it.
  const auto picture = screenshot(session, "program-on-" + name + ".png");
  EXPECT_EQ(picture.has_value(), desktop.screenshots);
  if (picture) {
    EXPECT_GT(colours(*picture), 2u) << "a blank screenshot";
  }
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandPresence,
                         ::testing::Values(Desktop{Compositor::Sway, TypedInto::Terminal, "Foot", true},
                                           Desktop{Compositor::Mutter, TypedInto::Terminal, std::nullopt, false},
                                           Desktop{Compositor::KWin, TypedInto::Entry, "zenity", false}),
                         desktop_name);

}  // namespace
}  // namespace quorvane_lib::e2e
