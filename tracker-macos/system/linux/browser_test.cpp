// The distribution's Chromium on a private X display and accessibility bus,
// showing a page from a loopback server: it is a browser whose site is
// read, and what is private in it is hidden in screenshots.

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tracker-core/clock.h"
#include "tracker-core/private.h"
#include "tracker-macos/mac_impl/front.h"
#include "tracker-macos/mac_impl/input.h"
#include "tracker-macos/mac_impl/mac_platform.h"
#include "tracker-macos/mac_impl/testing/pictures.h"
#include "tracker-macos/system/linux/linux_system.h"
#include "tracker-macos/system/linux/testing/accessible_desktop.h"

namespace tracker_macos::linux_system {
namespace {

constexpr const char* CHROMIUM = "/usr/bin/chromium";
// Chromium starts slowly on a busy machine.
constexpr std::chrono::seconds START{90};

// A page of upright black and white stripes, which no pixelated block
// keeps, on 127.0.0.1 at a port of its own.
class StripedPage {
 public:
  StripedPage() {
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<!doctype html><title>Quarterly numbers</title>"
          "<body style=\"margin:0;height:100vh;"
          "background:repeating-linear-gradient(90deg,#000 0 4px,#fff 4px 8px)\"></body>",
          "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~StripedPage() {
    server_.stop();
    thread_.join();
  }
  StripedPage(const StripedPage&) = delete;
  StripedPage& operator=(const StripedPage&) = delete;

  // The page under that host name, which the browser finds on loopback.
  std::string address(const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + "/";
  }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
};

class Chromium : public testing::AccessibleDesktop {
 protected:
  void SetUp() override {
    if (::access(CHROMIUM, X_OK) != 0) GTEST_SKIP() << "Chromium is not installed";
    AccessibleDesktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(bus->enable_accessibility()) << "the accessibility bus did not start";
    sys = std::make_unique<LinuxSystem>(clock);
  }

  // Reads the front program until a site is read. The clock stands still
  // while the address field is looked for, so a slow machine cannot run
  // out the search's time; between readings it moves past the pause after a
  // search that found no field, since Chromium fills in its window's
  // accessibility tree only once it is asked for it.
  template <class Read>
  auto read_site(Read&& read) {
    decltype(read()) seen;
    x->wait_for(
        [&] {
          clock.advance_ms(mac_impl::Sites::PAUSE_S * 1000);
          seen = read();
          return seen && seen->site;
        },
        START);
    return seen;
  }

  // A Chromium of its own profile showing the page, left edge at `left`;
  // its process once its window is the active one.
  Pid browse(int left, std::vector<std::string> options = {}, const std::string& host = "127.0.0.1") {
    std::vector<std::string> args{CHROMIUM,
                                  "--no-sandbox",
                                  "--user-data-dir=" + home.file("profile-" + std::to_string(left)),
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  // Else it asks the keyring for a password, in a window of its own.
                                  "--password-store=basic",
                                  "--window-position=" + std::to_string(left) + ",0",
                                  "--window-size=480,700"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(page.address(host));
    const auto pid = x->start(args);
    EXPECT_TRUE(pid);
    EXPECT_TRUE(x->wait_for([&] { return pid && sys->front_pid() == *pid; }, START))
        << "Chromium's window never came to the front";
    return pid.value_or(0);
  }

  // The rectangle of the process's window.
  geometry::Rect window_of(Pid pid) {
    for (const WindowInfo& w : sys->on_screen_windows().value_or(std::vector<WindowInfo>{})) {
      if (w.owner_pid == double(pid) && w.layer == 0.0) return geometry::rounded(*w.bounds);
    }
    ADD_FAILURE() << "no window of " << pid;
    return {};
  }

  tracker_core::ManualClock clock;
  StripedPage page;
  std::unique_ptr<LinuxSystem> sys;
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
  // The screenshot hides the site the front window showed when last read.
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
  const auto shot = platform.screenshot(names);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->hidden, (std::vector<std::string>{"127.0.0.1", "A private page in " + front->app}));
  const auto hidden = tracker_macos::testing::decode_jpeg(shot->jpeg);
  EXPECT_LT(hidden.spread(spot(in_front)), 12) << "the private site shows";
  EXPECT_LT(hidden.spread(spot(behind)), 12) << "the private title's page shows";
}

}  // namespace
}  // namespace tracker_macos::linux_system

