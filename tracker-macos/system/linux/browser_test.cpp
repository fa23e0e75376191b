// The distribution's browsers on a private X display and accessibility bus,
// showing pages from a loopback server: they are browsers whose site is
// read, and what is private in them is hidden in screenshots, also while the
// machine is busy and the clock runs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tracker-core/private.h"
#include "tracker-core/log.h"
#include "tracker-core/testing/load.h"
#include "tracker-core/testing/logger_reset.h"
#include "tracker-core/testing/poll.h"
#include "tracker-macos/mac_impl/front.h"
#include "tracker-macos/mac_impl/input.h"
#include "tracker-macos/mac_impl/mac_platform.h"
#include "tracker-macos/mac_impl/testing/pictures.h"
#include "tracker-macos/system/linux/linux_system.h"
#include "tracker-macos/system/linux/testing/accessible_desktop.h"
#include "tracker-macos/system/linux/testing/browsers.h"

namespace tracker_macos::linux_system {
namespace {

using testing::Browser;
using testing::CHROMIUM;
using testing::OPEN_HOST;
using testing::PRIVATE_HOST;

// Browsers start slowly on a busy machine.
constexpr std::chrono::seconds START{90};

class Browsers : public testing::AccessibleDesktop {
 protected:
  void SetUp() override {
    AccessibleDesktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // An assistive program listens, as the desktop's setting says: the
    // browsers offer their accessibility tree only then.
    ASSERT_TRUE(bus->enable_accessibility()) << "the accessibility bus did not start";
    sys = std::make_unique<LinuxSystem>();
  }

  // The browser showing the address; its process once its window is the
  // active one.
  Pid launch(const Browser& browser, const std::string& address, const std::string& profile) {
    const auto pid = x->start(browser.command(home.file(profile), address));
    EXPECT_TRUE(pid);
    EXPECT_TRUE(x->wait_for([&] { return pid && sys->front_pid() == *pid; }, START))
        << browser.name << "'s window never came to the front";
    return pid.value_or(0);
  }

  // Reads the front program until a site is read, with the clock running.
  template <class Read>
  auto read_site(Read&& read) {
    decltype(read()) seen;
    x->wait_for(
        [&] {
          seen = read();
          return seen && seen->site;
        },
        START);
    return seen;
  }

  // The rectangle of the process's window.
  geometry::Rect window_of(Pid pid) {
    geometry::Rect found;
    x->wait_for([&] {
      for (const WindowInfo& w : sys->on_screen_windows().value_or(std::vector<WindowInfo>{})) {
        if (w.owner_pid == double(pid) && w.layer == 0.0) found = geometry::rounded(*w.bounds);
      }
      return !found.empty();
    });
    EXPECT_FALSE(found.empty()) << "no window of " << pid;
    return found;
  }

  testing::StripedPages pages;
  std::unique_ptr<LinuxSystem> sys;
};

class Chromium : public Browsers {
 protected:
  void SetUp() override {
    if (::access(CHROMIUM, X_OK) != 0) GTEST_SKIP() << "Chromium is not installed";
    Browsers::SetUp();
  }

  // A Chromium of its own profile showing the page, left edge at `left`.
  Pid browse(int left, const std::vector<std::string>& options = {}, const std::string& host = "127.0.0.1") {
    const auto pid =
        x->start(testing::chromium_command(home.file("profile-" + std::to_string(left)), pages.address(host), left, options));
    EXPECT_TRUE(pid);
    EXPECT_TRUE(x->wait_for([&] { return pid && sys->front_pid() == *pid; }, START))
        << "Chromium's window never came to the front";
    return pid.value_or(0);
  }
};

TEST_F(Chromium, IsABrowserWhoseSiteIsRead) {
  const Pid chromium = browse(0);
  ASSERT_NE(chromium, 0);
  const auto app = sys->running_app(chromium);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->bundle_id, "org.chromium.Chromium") << "Debian's chromium.desktop";

  mac_impl::FrontApps front(*sys);
  const auto seen = read_site([&] { return front.foreground(); });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->site, "127.0.0.1");
  ASSERT_TRUE(front.app(chromium));
  EXPECT_TRUE(front.app(chromium)->browser);
  EXPECT_EQ(seen->app, front.app(chromium)->name) << "the desktop file's name";
}

// Chromium in another language names its address field in that language's
// words: the field is found all the same, and its site read.
TEST_F(Chromium, InAnyLanguageItsSiteIsRead) {
  for (const char* language : {"de", "fr"}) {
    SCOPED_TRACE(language);
    auto command = testing::chromium_command(home.file(std::string("profile-") + language), pages.address(), 0);
    command.insert(command.begin(), {"env", std::string("LANGUAGE=") + language});
    const auto pid = x->start(command);
    ASSERT_TRUE(pid);
    ASSERT_TRUE(x->wait_for([&] { return sys->front_pid() == *pid; }, START));
    mac_impl::FrontApps front(*sys);
    const auto seen = read_site([&] { return front.foreground(); });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->site, "127.0.0.1");
  }
}

TEST_F(Chromium, APrivateSiteInItsIncognitoWindowAndAPrivateTitleBehindItArePixelated) {
  const Pid normal = browse(0, {}, "localhost");  // an open site
  const Pid incognito = browse(520, {"--incognito"});
  ASSERT_NE(normal, 0);
  ASSERT_NE(incognito, 0);
  const geometry::Rect behind = window_of(normal);
  const geometry::Rect in_front = window_of(incognito);
  // A spot of the page clear of the other window and of the toolbar.
  const auto spot = [](const geometry::Rect& r) {
    const std::int32_t y = r.bottom - 100;
    return geometry::Rect{r.left + 40, y, r.left + 120, y + 20};
  };
  ASSERT_FALSE(geometry::overlap(behind, spot(in_front)));
  ASSERT_FALSE(geometry::overlap(in_front, spot(behind)));

  mac_impl::input::Monitor monitor(*sys);
  mac_impl::MacPlatform platform(*sys, monitor);
  const auto front = read_site([&] { return platform.foreground(); });
  ASSERT_TRUE(front);
  ASSERT_EQ(front->site, "127.0.0.1") << "the incognito window's site";

  // With nothing private, both pages show their stripes once painted.
  ASSERT_TRUE(x->wait_for(
      [&] {
        const auto open = platform.screenshot(tracker_core::PrivateNames{});
        if (!open || !open->hidden.empty()) return false;
        const auto picture = tracker_macos::testing::decode_jpeg(open->jpeg);
        return picture.spread(spot(in_front)) > 150 && picture.spread(spot(behind)) > 150;
      },
      START))
      << "the pages' stripes never showed";

  const tracker_core::PrivateNames names{{"quarterly numbers"}, {"127.0.0.1"}};
  std::optional<tracker_core::platform::Screenshot> shot;
  ASSERT_TRUE(x->wait_for([&] { return (shot = platform.screenshot(names)).has_value(); }, START));
  EXPECT_EQ(shot->hidden, (std::vector<std::string>{"127.0.0.1", "A private page in " + front->app}));
  const auto hidden = tracker_macos::testing::decode_jpeg(shot->jpeg);
  EXPECT_LT(hidden.spread(spot(in_front)), 12) << "the private site shows";
  EXPECT_LT(hidden.spread(spot(behind)), 12) << "the private title's page shows";
}

// The share of the rect's pixels whose red differs by more than half its
// range from the pixel a stripe further along x (Along::X) or y: near 1
// where the page's stripes of that direction show, 0 where it was
// pixelated.
enum class Along { X, Y };
double striped(const tracker_macos::testing::Decoded& p, const geometry::Rect& r, Along along) {
  std::size_t pairs = 0;
  std::size_t differ = 0;
  const std::int32_t dx = along == Along::X ? 4 : 0;
  const std::int32_t dy = along == Along::Y ? 4 : 0;
  for (std::int32_t y = std::max(r.top, 0); y + dy < r.bottom && y + dy < std::int32_t(p.height); y += 3) {
    for (std::int32_t x = std::max(r.left, 0); x + dx < r.right && x + dx < std::int32_t(p.width); x += 3) {
      ++pairs;
      const int a = p.at(std::uint32_t(x), std::uint32_t(y))[0];
      const int b = p.at(std::uint32_t(x + dx), std::uint32_t(y + dy))[0];
      if (std::abs(a - b) > 128) ++differ;
    }
  }
  return pairs == 0 ? 0 : double(differ) / double(pairs);
}

// What one tick's screenshot showed of the browser's page.
struct Tally {
  int taken = 0;
  int skipped = 0;
  int hidden = 0;  // the private site, hidden
  int open = 0;    // the open site, with nothing hidden
  int leaked = 0;  // the private site, shown
};

class BusyDesktop : public Browsers, public ::testing::WithParamInterface<Browser> {};

// The tracker's ticks back to back, each reading the front program and
// taking a screenshot, while every core is busy and the clock runs: a
// browser that starts on a private site, goes to an open one and back never
// has the private site in a screenshot, and the open one is captured.
TEST_P(BusyDesktop, APrivateSiteNeverShowsInAScreenshot) {
  const Browser& browser = GetParam();
  if (::access(browser.program, X_OK) != 0) GTEST_SKIP() << browser.name << " is not installed";
  const tracker_core::PrivateNames names{{}, {PRIVATE_HOST}};
  pages.want(PRIVATE_HOST);
  const Pid pid = launch(browser, pages.address(PRIVATE_HOST), "profile");
  ASSERT_NE(pid, 0);
  // From the moment the window is there: its page is drawn, and its
  // address field looked for, on a busy machine.
  const tracker_core::testing::Load load;
  const geometry::Rect window = window_of(pid);
  ASSERT_FALSE(window.empty());
  // The page, clear of the toolbar and the window's edges.
  const geometry::Rect page{window.left + 20, window.bottom - 260, window.right - 20, window.bottom - 20};

  mac_impl::input::Monitor monitor(*sys);
  mac_impl::MacPlatform platform(*sys, monitor);
  const auto kept = std::filesystem::path(QUORVANE_ARTIFACTS) / "busy-desktop";
  // A skipped screenshot says so in the log, many times a second here.
  const tracker_core::testing::LoggerReset quiet;
  tracker_core::log::set_stdout(false);
  struct Stage {
    const char* host;
    int Tally::*goal;
  };
  const Stage stages[] = {{PRIVATE_HOST, &Tally::hidden}, {OPEN_HOST, &Tally::open}, {PRIVATE_HOST, &Tally::hidden}};
  Tally all;
  for (const Stage& stage : stages) {
    pages.want(stage.host);
    Tally tally;
    const auto began = std::chrono::steady_clock::now();
    const bool reached = tracker_core::testing::poll_until(
        [&] {
          platform.foreground();
          const auto shot = platform.screenshot(names);
          ++tally.taken;
          if (!shot) {
            ++tally.skipped;
            return false;
          }
          const auto picture = tracker_macos::testing::decode_jpeg(shot->jpeg);
          if (striped(picture, page, Along::X) > 0.3) {
            ++tally.leaked;
            std::filesystem::create_directories(kept);
            const auto file = kept / (std::string(browser.name) + "-" + std::to_string(all.leaked + tally.leaked) + ".jpg");
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(shot->jpeg.data()), std::streamsize(shot->jpeg.size()));
            ADD_FAILURE() << "the private site shows, hidden: " << ::testing::PrintToString(shot->hidden) << ", kept in "
                          << file;
          } else if (std::ranges::find(shot->hidden, PRIVATE_HOST) != shot->hidden.end()) {
            ++tally.hidden;
          } else if (shot->hidden.empty() && striped(picture, page, Along::Y) > 0.3) {
            ++tally.open;
          }
          return tally.*stage.goal >= 3;
        },
        START, std::chrono::milliseconds(0));
    EXPECT_TRUE(reached) << "showing " << stage.host << ": " << tally.hidden << " hidden, " << tally.open
                         << " open, " << tally.skipped << " skipped of " << tally.taken;
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::cout << browser.name << " on " << stage.host << " for " << seconds << " s: " << tally.taken
              << " screenshots, " << tally.skipped
              << " skipped, " << tally.hidden << " hid the private site, " << tally.open << " showed the open one, "
              << tally.leaked << " showed the private one\n";
    all.taken += tally.taken;
    all.skipped += tally.skipped;
    all.leaked += tally.leaked;
    if (!reached) break;
  }
  EXPECT_EQ(all.leaked, 0);
  std::cout << browser.name << ": " << all.skipped << " of " << all.taken << " screenshots skipped\n";
}

INSTANTIATE_TEST_SUITE_P(Browsers, BusyDesktop, ::testing::ValuesIn(testing::BROWSERS),
                         [](const ::testing::TestParamInfo<Browser>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tracker_macos::linux_system
