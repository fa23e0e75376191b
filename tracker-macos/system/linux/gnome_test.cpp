// The program on a real GNOME Shell (headless, with XWayland), through its
// own Shell extension: the front program named, Wayland's and X's in turn,
// the windows and a notification banner placed, screenshots with both
// hidden, nobody else answered, and without the extension what the program
// did before, with the permission row's way back. One Shell for all of it:
// starting one is the slow part.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tracker-core/testing/child.h"
#include "tracker-core/testing/poll.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/geometry.h"
#include "tracker-macos/mac_impl/testing/pictures.h"
#include "tracker-macos/system/linux/shell_extension.h"
#include "tracker-macos/system/linux/testing/gnome_session.h"

namespace tracker_macos::linux_system {
namespace {

using nlohmann::json;
using testing::GnomeSession;
namespace child = tracker_core::testing;

// A screenful of upright stripes a cell wide: no pixelated block keeps them.
const std::string STRIPES = "i=0; while [ $i -lt 4000 ]; do printf '\\342\\226\\210 '; i=$((i+1)); done; sleep 600";
constexpr std::uint32_t ESCAPE = 0xff1b;
constexpr std::uint32_t SUPER = 0xffeb;
constexpr std::chrono::seconds WAIT{30};

std::vector<std::uint8_t> bytes_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A PPM file's picture, in the decoded JPEG's form.
tracker_macos::testing::Decoded read_ppm(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  tracker_macos::testing::Decoded out;
  int most = 0;
  in >> magic >> out.width >> out.height >> most;
  in.get();
  out.rgb.resize(std::size_t{out.width} * out.height * 3);
  in.read(reinterpret_cast<char*>(out.rgb.data()), static_cast<std::streamsize>(out.rgb.size()));
  return out;
}

geometry::Rect rect_of(const json& bounds) {
  return geometry::rounded(PointRect{bounds[0], bounds[1], bounds[2], bounds[3]});
}

// A square of that side in the middle of the largest piece of the rect
// that the covers leave; empty when no piece is that large.
geometry::Rect uncovered_spot(const geometry::Rect& r, const std::vector<geometry::Rect>& covers, std::int32_t side) {
  const geometry::Rect on_screen{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, 1280),
                                 std::min(r.bottom, 800)};
  if (on_screen.left >= on_screen.right || on_screen.top >= on_screen.bottom) return {};
  const auto pieces = geometry::uncovered(on_screen, covers);
  const auto largest = std::ranges::max_element(pieces, {}, [](const geometry::Rect& p) {
    return std::min(p.width(), p.height());
  });
  if (largest == pieces.end() || std::min(largest->width(), largest->height()) < side + 8) return {};
  const std::int32_t x = largest->left + largest->width() / 2, y = largest->top + largest->height() / 2;
  return geometry::Rect{x - side / 2, y - side / 2, x + side / 2, y + side / 2};
}

// The block with the most contrast in a part of the screen, and how much:
// where the Shell's own picture shows words. The blocks are those the
// program pixelates a part of that size in.
std::pair<geometry::Rect, int> wordiest_block(const tracker_macos::testing::Decoded& raw,
                                              const tracker_macos::testing::Decoded& hidden,
                                              const geometry::Rect& part) {
  const auto block = static_cast<std::int32_t>(std::max<std::int64_t>(std::min(part.width(), part.height()) / 16, 24));
  const geometry::Rect screen{0, 0, static_cast<std::int32_t>(std::min(raw.width, hidden.width)),
                              static_cast<std::int32_t>(std::min(raw.height, hidden.height))};
  geometry::Rect wordy;
  int most = 0;
  for (std::int32_t y = part.top; y + block <= part.bottom; y += block) {
    for (std::int32_t x = part.left; x + block <= part.right; x += block) {
      // Inside the block: JPEG blurs its edges.
      const geometry::Rect inner{x + 3, y + 3, x + block - 3, y + block - 3};
      if (inner.left < screen.left || inner.top < screen.top || inner.right > screen.right ||
          inner.bottom > screen.bottom) {
        continue;
      }
      if (const int spread = raw.spread(inner); spread > most) most = spread, wordy = inner;
    }
  }
  return {wordy, most};
}

bool words_show(const tracker_macos::testing::Decoded& raw, const tracker_macos::testing::Decoded& hidden,
                const geometry::Rect& part) {
  return wordiest_block(raw, hidden, part).second > 100;
}

// Whether the part of the screen that shows words in the Shell's own
// picture is pixelated in the program's: the block with the most contrast
// in the first is of one colour in the second.
::testing::AssertionResult words_hidden(const tracker_macos::testing::Decoded& raw,
                                        const tracker_macos::testing::Decoded& hidden, const geometry::Rect& part) {
  const auto [wordy, most] = wordiest_block(raw, hidden, part);
  if (most <= 100) return ::testing::AssertionFailure() << "no words show there even unhidden";
  if (const int spread = hidden.spread(wordy); spread >= 40) {
    return ::testing::AssertionFailure() << "a block with words has a spread of " << spread;
  }
  return ::testing::AssertionSuccess();
}

// The program's view of the session, from a process of the session's user.
class Probe {
 public:
  Probe(GnomeSession& session, const std::filesystem::path& program, const std::filesystem::path& log) {
    child::ChildOptions options;
    options.collect = child::Collect::Output;
    options.input = child::Input::Pipe;
    options.log = log;
    child_ = session.run({program.string()}, std::move(options));
    ready_ = child_ != nullptr && answer().has_value();
  }

  bool ready() const { return ready_; }

  json ask(const std::string& question) {
    if (!child_->send_input(question + "\n", child::InputEnds::Later)) return json{{"probe", "gone"}};
    const auto line = answer();
    return line ? json::parse(*line) : json{{"probe", "silent"}};
  }

  // Asks until the answer passes the check; whether it did in time.
  template <class Check>
  bool until(const std::string& question, Check check, json* last = nullptr) {
    json answer;
    const bool passed = child::poll_until(
        [&] {
          answer = ask(question);
          return check(answer);
        },
        WAIT, std::chrono::milliseconds(100));
    if (last != nullptr) *last = answer;
    return passed;
  }

 private:
  // The next answer; the program's log lines between are passed over.
  std::optional<std::string> answer() {
    while (const auto line = child_->next_line()) {
      if (line->starts_with("= ")) return line->substr(2);
    }
    return std::nullopt;
  }

  child::Child* child_ = nullptr;
  bool ready_ = false;
};

class GnomeShell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GnomeSession::available() || !child::installed("foot") || !child::installed("xmessage") ||
        !child::installed("gdbus")) {
      GTEST_SKIP() << "GNOME Shell, foot, xmessage or gdbus is not installed";
    }
    std::filesystem::create_directories(artifacts);
  }

  const std::filesystem::path artifacts = std::filesystem::path(QUORVANE_ARTIFACTS) / "gnome";
};

TEST_F(GnomeShell, TheProgramSeesTheDesktopThroughItsExtension) {
  GnomeSession session(artifacts / "gnome-shell.log");
  const auto probe_program = session.copy_in(GNOME_PROBE);
  // Installed and switched on for the probe, as the permission view would.
  child::Child shell_version({"gnome-shell", "--version"}, {.collect = child::Collect::Output});
  const auto version_line = shell_version.next_line();  // "GNOME Shell 43.9"
  ASSERT_TRUE(version_line);
  const auto major = shell_extension::shell_major(version_line->substr(version_line->rfind(' ') + 1));
  ASSERT_TRUE(major);
  const auto extension = shell_extension::files(*major, probe_program.string());
  ASSERT_TRUE(extension);
  const std::filesystem::path installed =
      std::filesystem::path(".local/share/gnome-shell/extensions") / std::string(shell_extension::UUID);
  session.write(installed / "extension.js", extension->extension_js);
  session.write(installed / "metadata.json", extension->metadata_json);
  ASSERT_TRUE(session.start_shell({"enabled-extensions=['" + std::string(shell_extension::UUID) + "']"}))
      << "GNOME Shell did not start:\n"
      << session.log_text();

  Probe probe(session, probe_program, artifacts / "probe.log");
  ASSERT_TRUE(probe.ready());

  // The Shell starts in its overview, where the windows are not where
  // they are: no screenshot then.
  json answer;
  ASSERT_TRUE(probe.until("read", [](const json& a) { return a["answered"] == true; }, &answer))
      << "the extension never answered:\n"
      << session.log_text();
  EXPECT_EQ(answer["overview"], true);
  EXPECT_TRUE(probe.ask("screenshot secret-notes " + (session.folder() / "overview.jpg").string()).is_null());
  ASSERT_TRUE(session.press({ESCAPE}));
  ASSERT_TRUE(probe.until("read", [](const json& a) { return a["overview"] == false; }));

  // A private Wayland program in front, then an open one. (The Shell knows
  // a new window's program a moment after the window, later on a busy
  // machine: the front window is told by its program's name once it does.)
  const auto front_is = [](pid_t pid, const std::string& app) {
    return [pid, app](const json& a) { return a["pid"] == pid && a.contains("app") && a["app"] == app; };
  };
  const auto notes_program = session.copy_in(*child::find_program("foot")).parent_path() / "secret-notes";
  std::filesystem::rename(session.folder() / "foot", notes_program);
  const auto* notes = session.run({notes_program.string(), "--app-id", "secret-notes", "--title", "Plans", "--window-size-pixels",
                                     "560x400", "sh", "-c", STRIPES});
  ASSERT_TRUE(notes);
  ASSERT_TRUE(probe.until("front", front_is(notes->pid(), "secret-notes"), &answer)) << answer;
  probe.ask("read");
  const auto* foot = session.run({"foot", "--window-size-pixels", "480x320", "sh", "-c", STRIPES});
  ASSERT_TRUE(foot);
  // The Shell says so, and the program asks again.
  EXPECT_TRUE(probe.until("changed", [](const json& a) { return a["changed"] == true; }));
  ASSERT_TRUE(probe.until("front", front_is(foot->pid(), "Foot"), &answer))
      << "its desktop file's name, found by its app id: " << answer;

  // An X program, through XWayland.
  const auto* x = session.run({"xmessage", "-geometry", "260x100+20+60", "an X program"});
  ASSERT_TRUE(x);
  ASSERT_TRUE(probe.until("front", front_is(x->pid(), "xmessage"), &answer)) << answer;

  // A notification's banner, over everything.
  ASSERT_TRUE(session.notify("Secret chat", "See you at noon"));
  // The banner slides in from above the screen: its place is taken once
  // it stays put.
  json windows;
  json before;
  ASSERT_TRUE(probe.until(
      "windows",
      [&](const json& a) {
        const bool settled = a.is_array() && a.size() == 4 && a[0]["notification"] == true &&
                             rect_of(a[0]["bounds"]).top >= 0 && a == before;
        before = a;
        return settled;
      },
      &windows))
      << windows;
  const auto bounds_of = [&](pid_t pid) {
    const auto w = std::ranges::find_if(windows, [&](const json& w) { return w["pid"] == pid; });
    return w != windows.end() ? rect_of((*w)["bounds"]) : geometry::Rect{};
  };
  // Front to back.
  EXPECT_EQ(windows[1]["pid"], x->pid());
  EXPECT_EQ(windows[2]["pid"], foot->pid());
  EXPECT_EQ(windows[3]["pid"], notes->pid());
  EXPECT_EQ(windows[3]["name"], "Plans") << "its title";
  const geometry::Rect banner = rect_of(windows[0]["bounds"]);
  const geometry::Rect x_frame = bounds_of(x->pid());
  const geometry::Rect foot_frame = bounds_of(foot->pid());
  const geometry::Rect notes_frame = bounds_of(notes->pid());
  EXPECT_EQ(x_frame.left, 20);
  EXPECT_EQ(x_frame.width(), 260);

  // The screenshot the program would send: the private terminal and the
  // banner pixelated, the open terminal as it is.
  const auto shot_file = session.folder() / "screenshot.jpg";
  const auto open_spot = uncovered_spot(foot_frame, {banner, x_frame}, 40);
  const auto notes_spot = uncovered_spot(notes_frame, {banner, x_frame, foot_frame}, 20);
  ASSERT_FALSE(open_spot.empty() || notes_spot.empty()) << windows;
  // The program's screenshot and, right after it, the Shell's own picture:
  // on a busy machine words may not be drawn yet in either, so the pair is
  // taken again until the Shell's shows words in the part.
  const auto raw_file = session.folder() / "raw.ppm";
  tracker_macos::testing::Decoded picture, raw;
  const auto shot_beside_words = [&](const geometry::Rect& part, const std::function<bool()>& shows_more) {
    return probe.until(
        "screenshot secret-notes " + shot_file.string(),
        [&](const json& a) {
          if (a.is_null()) return false;
          picture = tracker_macos::testing::decode_jpeg(bytes_of(shot_file));
          if (!shows_more() || probe.ask("raw " + raw_file.string()).is_null()) return false;
          raw = read_ppm(raw_file);
          return words_show(raw, picture, part);
        },
        &answer);
  };
  ASSERT_TRUE(shot_beside_words(banner, [&] { return picture.spread(open_spot) > 100; }))
      << "no screenshot showed the open terminal's stripes beside a Shell picture with the banner's words";
  std::filesystem::copy_file(shot_file, artifacts / "screenshot.jpg", std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(answer["hidden"], json::array({"Notifications", "secret-notes"}));
  EXPECT_EQ(picture.width, 1280u);
  EXPECT_EQ(picture.height, 800u);
  EXPECT_LT(picture.spread(notes_spot), 40) << "the private terminal's stripes show";
  // The banner's words show in the Shell's own picture, in a block the
  // program's picture has of one colour.
  EXPECT_TRUE(words_hidden(raw, picture, banner)) << "the banner's words show";

  // The list of notifications under the clock, opened from the keyboard.
  ASSERT_TRUE(session.press({SUPER, 'v'}));
  before = nullptr;
  ASSERT_TRUE(probe.until(
      "windows",
      [&](const json& a) {
        const bool settled = a.is_array() && a == before && std::ranges::any_of(a, [](const json& w) {
          return w["notification"] == true && rect_of(w["bounds"]).height() > 200;
        });
        before = a;
        return settled;
      },
      &windows))
      << windows;
  const auto list = std::ranges::find_if(windows, [](const json& w) {
    return w["notification"] == true && rect_of(w["bounds"]).height() > 200;
  });
  ASSERT_TRUE(shot_beside_words(rect_of((*list)["bounds"]), [] { return true; }))
      << "no Shell picture showed the list's words";
  std::filesystem::copy_file(shot_file, artifacts / "notification-list.jpg",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_TRUE(words_hidden(raw, picture, rect_of((*list)["bounds"]))) << "the list's words show";
  ASSERT_TRUE(session.press({ESCAPE}));

  // Only the program is answered: another program of the same person is
  // refused, as is a process of another user.
  child::ChildOptions collect;
  collect.collect = child::Collect::OutputAndErrors;
  auto* other = session.run({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                               "/com/quorvane/Shell", "--method", "com.quorvane.Shell.Read"},
                              collect);
  ASSERT_TRUE(other);
  other->wait_exit(WAIT);
  EXPECT_NE(other->output().find("AccessDenied"), std::string::npos) << other->output();
  EXPECT_EQ(other->output().find("secret-notes"), std::string::npos);
  EXPECT_FALSE(session.call({"org.gnome.Shell", "/com/quorvane/Shell", "com.quorvane.Shell", "Read", nullptr, "(s)"}))
      << "the test's own process was answered";

  // Without the extension, what the program read before: the X program in
  // front from XWayland, no windows, no screenshots; the permission row
  // offers to switch it on, which brings it back at once.
  const std::string uuid(shell_extension::UUID);
  const auto extensions_call = [&](const char* method) {
    return session.call({"org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions", method,
                         g_variant_new("(s)", uuid.c_str()), "(b)"})
        .has_value();
  };
  ASSERT_TRUE(extensions_call("DisableExtension"));
  ASSERT_TRUE(probe.until("screen-recording", [](const json& a) {
    return a["allowed"] == false && a["setup"] == static_cast<int>(PermissionSetup::Install);
  }, &answer)) << answer;
  EXPECT_TRUE(probe.ask("windows").is_null());
  EXPECT_EQ(probe.ask("front")["pid"], x->pid());
  EXPECT_TRUE(probe.ask("screenshot secret-notes " + shot_file.string()).is_null());
  EXPECT_EQ(probe.ask("turn-on")["error"], "");
  EXPECT_TRUE(probe.until("screen-recording", [](const json& a) {
    return a["allowed"] == true && a["setup"] == static_cast<int>(PermissionSetup::None);
  }, &answer)) << answer;

  // Extensions switched off by the person: the row says so, and the button
  // can't help.
  const auto user_extensions = [&](bool on) {
    return session.call({"org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
                         g_variant_new("(ssv)", "org.gnome.Shell.Extensions", "UserExtensionsEnabled",
                                       g_variant_new_boolean(on))})
        .has_value();
  };
  ASSERT_TRUE(user_extensions(false));
  EXPECT_TRUE(probe.until("screen-recording", [](const json& a) {
    return a["setup"] == static_cast<int>(PermissionSetup::ExtensionsOff);
  }, &answer)) << answer;
  EXPECT_EQ(probe.ask("turn-on")["error"], "Extensions are switched off in GNOME's Extensions app.");
  ASSERT_TRUE(user_extensions(true));
  EXPECT_TRUE(probe.until("screen-recording", [](const json& a) { return a["allowed"] == true; }, &answer)) << answer;
}

}  // namespace
}  // namespace tracker_macos::linux_system
