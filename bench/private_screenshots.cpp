// Measures, with the real program and the distribution's browsers on a
// desktop of its own, how the screenshots of a company that hides a site
// fare: per shape, the uploads, those showing the private page (or its
// drop-down list) in clear by their pixels, and for open sites alone the
// share of due screenshots that were taken. Optionally with a load of busy
// loops on twice the cores.
//
//   private_screenshots [--rounds N] [--load] [--seconds S] [SHAPE...]
//
// Shapes: typed (typed address to a slow page, Chromium and Firefox),
// stalled (the accessibility bus's launcher, then the bus, paused),
// list (a private page's open drop-down list, Chromium), open (only open
// sites on screen: Chromium, Firefox, tab switching, two windows of one
// title), tabs (an open tab and tabs on the private site that play sound,
// are in a call, share the screen, failed to load or float a video, shown
// in turn: the share of due screenshots taken with each kind in front).
// All shapes when none is named. Its desktop, homes, profiles and
// kept pictures are under the build folder.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <map>
#include <thread>

#include "apps/desktop/program/e2e/private_desk.h"
#include "tracker-core/clock.h"

namespace {

using namespace quorvane_lib::e2e::testing;
using tracker_macos::linux_system::testing::BROWSERS;
using tracker_macos::linux_system::testing::CHROMIUM;
using tracker_macos::linux_system::testing::chromium_command;

// Busy loops on twice the cores, for the object's life.
class Load {
 public:
  Load() {
    const unsigned n = 2 * std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        std::uint64_t x = 1;
        while (!stop_.load(std::memory_order_relaxed)) x = x * 6364136223846793005u + 1442695040888963407u;
        sink_.fetch_add(x);
      });
  }
  ~Load() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

struct Sum {
  int rounds = 0;
  int uploads = 0;
  int leaking = 0;
  int skipped = 0;
  double due = 0;  // open sites only
  std::vector<std::string> troubles;
};

// Uploads taken between the two wall-clock instants.
int taken_between(Service& service, std::int64_t from_ms, std::int64_t to_ms) {
  int n = 0;
  for (const Upload& u : uploads(service)) {
    const auto at = tracker_core::parse_iso_utc(u.taken_at);
    if (at && *at >= from_ms && *at < to_ms) ++n;
  }
  return n;
}

// Only open sites on screen for `seconds`, while `act` runs every 2 s
// (switching tabs or windows).
Round open_sites(PrivateDesk& desk, std::chrono::seconds seconds, const std::vector<pid_t>& windows,
                 const std::function<void(int)>& act) {
  Round round;
  for (pid_t pid : windows)
    if (!PrivateDesk::activate(pid)) round.trouble = "a browser's window never showed";
  if (!round.trouble.empty()) return round;
  // The pages drawn and read once.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const int skipped = desk.skipped();
  const std::int64_t from_ms = tracker_core::SystemClock::instance().wall_ms();
  const auto began = Clock::now();
  for (int i = 0; Clock::now() - began < seconds; ++i) {
    act(i);
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  const std::int64_t to_ms = tracker_core::SystemClock::instance().wall_ms();
  round.seconds = since(began);
  round.skipped = desk.skipped() - skipped;
  if (!desk.all_sent()) round.trouble = "screenshots left unsent";
  round.uploads = taken_between(desk.service(), from_ms, to_ms);
  desk.close_browsers();
  return round;
}

int usage() {
  std::cerr << "usage: private_screenshots [--rounds N] [--load] [--seconds S] [typed|stalled|list|open|tabs ...]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  int seconds = 60;
  bool loaded = false;
  std::vector<std::string> shapes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (arg == "--seconds" && i + 1 < argc) seconds = std::atoi(argv[++i]);
    else if (arg == "--load") loaded = true;
    else if (arg == "typed" || arg == "stalled" || arg == "list" || arg == "open" || arg == "tabs")
      shapes.push_back(arg);
    else return usage();
  }
  if (shapes.empty()) shapes = {"typed", "stalled", "list", "open", "tabs"};
  if (rounds < 1 || seconds < 10) return usage();
  // Test folders under the build's, as the tests' own.
  ::setenv("QUORVANE_TEST_TMP", QUORVANE_BENCH_TMP, 0);

  std::string why;
  if (!PrivateDesk::available(why)) {
    std::cerr << why << "\n";
    return 1;
  }
  if (::access(CHROMIUM, X_OK) != 0) {
    std::cerr << "Chromium is not installed\n";
    return 1;
  }
  PrivatePages pages;
  PrivateDesk desk;
  if (!desk.start(why)) {
    std::cerr << why << "\n";
    return 1;
  }
  std::optional<Load> load;
  if (loaded) load.emplace();
  const Fidget fidget;
  const Browser& chromium = BROWSERS[0];
  const Browser& firefox = BROWSERS[1];
  const bool has_firefox = ::access(firefox.program, X_OK) == 0;

  std::map<std::string, Sum> sums;
  std::vector<std::string> order;
  const auto add = [&](const std::string& name, const Round& r, double due = 0) {
    if (!sums.contains(name)) order.push_back(name);
    Sum& s = sums[name];
    ++s.rounds;
    s.uploads += r.uploads;
    s.leaking += r.leaking;
    s.skipped += r.skipped;
    s.due += due;
    if (!r.trouble.empty()) s.troubles.push_back(r.trouble);
    for (const std::string& leak : r.leaks) std::cerr << name << " leaked: " << leak << "\n";
    std::cerr << name << ": " << r.uploads << " uploads, " << r.leaking << " leaking, " << r.skipped << " skipped in "
              << r.seconds << " s" << (r.trouble.empty() ? "" : " (" + r.trouble + ")") << "\n";
  };
  const auto open_page = pages.address(OPEN_HOST);
  for (int round = 0; round < rounds; ++round) {
    for (const std::string& shape : shapes) {
      if (shape == "typed") {
        add("typed address to a slow page, Chromium", typed_to_slow(desk, pages, chromium));
        if (has_firefox) add("typed address to a slow page, Firefox", typed_to_slow(desk, pages, firefox));
      } else if (shape == "stalled") {
        add("accessibility bus stalled, Chromium", stalled_bus(desk, pages, chromium));
      } else if (shape == "list") {
        add("open drop-down list, Chromium", open_list(desk, pages));
      } else if (shape == "open") {
        const auto s = std::chrono::seconds(seconds);
        // The tracker decides every 5 s; the next screenshot is due 2.5 to
        // 7.5 s (evenly drawn) after one, so at the first decision after
        // that: 5 or 10 s later, 7.5 s on average. Late decisions make fewer
        // due, so the share is if anything understated.
        const auto due = [&](const Round& r) { return r.seconds / 7.5; };
        Round r = open_sites(desk, s, {desk.browse(chromium, open_page)}, [](int) {});
        add("open sites, Chromium", r, due(r));
        if (has_firefox) {
          r = open_sites(desk, s, {desk.browse(firefox, open_page)}, [](int) {});
          add("open sites, Firefox", r, due(r));
        }
        const pid_t tabs = desk.start_browser([&](const fs::path& profile) {
          return chromium_command(profile, open_page + "?first", 0, {open_page + "?second"});
        });
        r = open_sites(desk, s, {tabs}, [](int) { xdotool({"key", "ctrl+Tab"}); });
        add("open sites, tab switching", r, due(r));
        const pid_t left = desk.browse(chromium, open_page);
        const pid_t right = desk.start_browser(
            [&](const fs::path& profile) { return chromium_command(profile, open_page, 520); });
        r = open_sites(desk, s, {left, right}, [&](int i) { PrivateDesk::activate(i % 2 == 0 ? left : right); });
        add("open sites, two windows of one title", r, due(r));
      } else if (shape == "tabs") {
        for (const Browser& browser : {chromium, firefox}) {
          if (&browser == &firefox && !has_firefox) continue;
          const TabsRound tabs = tabs_doing(desk, pages, browser);
          // Each kind of tab as a row of its own: taken and skipped while it showed.
          Round open, doing;
          for (const TabShown& t : tabs.shown) {
            Round& kind = t.what == "open page" ? open : doing;
            kind.uploads += t.taken;
            kind.skipped += t.skipped;
          }
          doing.leaking = tabs.round.leaking;
          doing.leaks = tabs.round.leaks;
          doing.trouble = tabs.round.trouble;
          const std::string name = std::string(", ") + browser.name;
          add("tabs, the open one in front" + name, open, open.uploads + open.skipped);
          add("tabs, one doing something in front" + name, doing, doing.uploads + doing.skipped);
        }
      }
    }
  }

  std::printf("%s, %d round%s\n", loaded ? "loaded (busy loops on twice the cores)" : "quiet", rounds,
              rounds == 1 ? "" : "s");
  std::printf("%-42s %8s %8s %8s %12s\n", "shape", "uploads", "leaking", "skipped", "taken of due");
  for (const std::string& name : order) {
    const Sum& s = sums[name];
    std::string share = "-";
    if (s.due > 0) {
      char text[32];
      std::snprintf(text, sizeof text, "%.0f %%", 100.0 * s.uploads / s.due);
      share = text;
    }
    std::printf("%-42s %8d %8d %8d %12s\n", name.c_str(), s.uploads, s.leaking, s.skipped, share.c_str());
    for (const std::string& t : s.troubles) std::printf("  trouble: %s\n", t.c_str());
  }
  return 0;
}
