// Reading the site a browser shows through the accessibility bus, with the
// distribution's Chromium and Firefox ESR on a private Xvfb, each showing a
// page of its own: finding the address field of a window not searched
// before (a reader that knows nothing yet, as after a new window appears),
// and reading a window whose field was found, as each screenshot does for
// every browser window it shows. Each runs idle and with every core busy.
//
// Counters: "reads" are the accessibility reads (attribute questions to the
// browser) per operation, "readings" the readings a search took (each may
// spend at most Sites::MOST_SEARCH_NS searching, then the next goes on).
// The time is real time, as the work is the browser's. A browser that is
// not installed is skipped.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tracker-core/log.h"
#include "tracker-core/testing/load.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/mac_impl/sites.h"
#include "tracker-macos/system/linux/linux_system.h"
#include "tracker-macos/system/linux/testing/a11y_session.h"
#include "tracker-macos/system/linux/testing/browsers.h"
#include "tracker-macos/system/linux/testing/x_session.h"

namespace {

using tracker_core::testing::Load;
using tracker_core::testing::TempFolder;
using tracker_macos::AxElement;
using tracker_macos::AxValue;
using tracker_macos::Pid;
using tracker_macos::WindowInfo;
using tracker_macos::mac_impl::Sites;
using namespace tracker_macos::linux_system::testing;

// The Linux system, counting the accessibility reads made through it.
class CountingSystem final : public tracker_macos::linux_system::LinuxSystem {
 public:
  AxValue ax_attribute(const AxElement& element, std::string_view name) override {
    ++reads;
    return LinuxSystem::ax_attribute(element, name);
  }
  std::uint64_t reads = 0;
};

// One desktop for the whole run: its X server, accessibility bus and
// browsers start once.
class Desktop {
 public:
  Desktop() {
    tracker_core::log::set_stdout(false);
    if (!XSession::available() || !A11ySession::available()) {
      why_not_ = "Xvfb, openbox and the accessibility bus are needed";
      return;
    }
    private_home(home_.path());
    x_.emplace();
    bus_.emplace(home_.file("services.log"));
    if (!x_->ready() || !bus_->ready() || !bus_->enable_accessibility()) {
      why_not_ = "the X session or the accessibility bus did not start";
      return;
    }
    sys_ = std::make_unique<CountingSystem>();
  }

  const std::string& why_not() const { return why_not_; }
  CountingSystem& sys() { return *sys_; }

  // The browser's process and its window's title, started on first use;
  // none when it is not installed or did not come up.
  struct Shown {
    Pid pid = 0;
    std::optional<std::string> title;
  };
  std::optional<Shown> browser(const Browser& b) {
    for (const auto& [name, shown] : started_) {
      if (name == b.name) return shown;
    }
    if (::access(b.program, X_OK) != 0) return std::nullopt;
    const auto pid = x_->start(b.command(home_.file(std::string("profile-") + b.name), pages_.address(PRIVATE_HOST)));
    if (!pid) return std::nullopt;
    Shown shown{*pid, std::nullopt};
    // Its window, once its page's title is in it, and its site read once so
    // that the browser has built what is read.
    const bool up = x_->wait_for(
        [&] {
          for (const WindowInfo& w : sys_->on_screen_windows().value_or(std::vector<WindowInfo>{})) {
            if (w.owner_pid == double(*pid) && w.name && w.name->starts_with("Quarterly numbers")) shown.title = w.name;
          }
          if (!shown.title) return false;
          Sites sites(*sys_);
          const auto page = sites.window_site(*pid, shown.title);
          return page && page->site;
        },
        std::chrono::seconds(120));
    if (!up) return std::nullopt;
    started_.emplace_back(b.name, shown);
    return shown;
  }

 private:
  TempFolder home_{TempFolder::Where::ShortForSockets};
  std::optional<XSession> x_;
  std::optional<A11ySession> bus_;
  StripedPages pages_;
  std::unique_ptr<CountingSystem> sys_;
  std::vector<std::pair<std::string, Shown>> started_;
  std::string why_not_;
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

std::string not_read(const Sites::Shown& page) {
  if (page) return "the page has no site";
  return "the site was not read, for reason " + std::to_string(static_cast<int>(page.error()));
}

// Reads the window until its field is found; the readings it took are
// added to *readings.
Sites::Shown search(Sites& sites, const Desktop::Shown& shown, std::uint64_t* readings = nullptr) {
  Sites::Shown page;
  for (int i = 0; i < 100; ++i) {
    page = sites.window_site(shown.pid, shown.title);
    if (readings != nullptr) ++*readings;
    if (page || (page.error() != Sites::Unread::NoField && page.error() != Sites::Unread::Searching)) break;
  }
  return page;
}

// range(0): the browser's row; range(1): 1 with every core busy.
std::optional<Desktop::Shown> prepare(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.why_not().empty()) {
    state.SkipWithError(d.why_not().c_str());
    return std::nullopt;
  }
  const Browser& b = BROWSERS[state.range(0)];
  state.SetLabel(std::string(b.name) + (state.range(1) != 0 ? ", busy" : ", idle"));
  auto shown = d.browser(b);
  if (!shown) state.SkipWithError((std::string(b.name) + " is not installed or did not come up").c_str());
  return shown;
}

void BM_FindTheField(benchmark::State& state) {
  const auto shown = prepare(state);
  if (!shown) return;
  CountingSystem& sys = desktop().sys();
  std::optional<Load> load;
  if (state.range(1) != 0) load.emplace();
  std::uint64_t reads = 0;
  std::uint64_t readings = 0;
  for (auto _ : state) {
    Sites sites(sys);
    const std::uint64_t before = sys.reads;
    const auto page = search(sites, *shown, &readings);
    if (!page || !page->site) {
      state.SkipWithError(not_read(page).c_str());
      break;
    }
    reads += sys.reads - before;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["reads"] = static_cast<double>(reads) / n;
  state.counters["readings"] = static_cast<double>(readings) / n;
}

void BM_ReadAFoundField(benchmark::State& state) {
  const auto shown = prepare(state);
  if (!shown) return;
  CountingSystem& sys = desktop().sys();
  Sites sites(sys);
  if (const auto page = search(sites, *shown); !page || !page->site) {
    state.SkipWithError(not_read(page).c_str());
    return;
  }
  std::optional<Load> load;
  if (state.range(1) != 0) load.emplace();
  const std::uint64_t before = sys.reads;
  for (auto _ : state) benchmark::DoNotOptimize(sites.window_site(shown->pid, shown->title));
  state.counters["reads"] = static_cast<double>(sys.reads - before) / static_cast<double>(state.iterations());
}

void browsers_idle_and_busy(benchmark::internal::Benchmark* b) {
  b->ArgNames({"browser", "busy"});
  for (std::int64_t browser = 0; browser < std::int64_t(std::size(BROWSERS)); ++browser) {
    for (std::int64_t busy : {0, 1}) b->Args({browser, busy});
  }
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_FindTheField)->Apply(browsers_idle_and_busy)->Iterations(20);
BENCHMARK(BM_ReadAFoundField)->Apply(browsers_idle_and_busy)->Iterations(200);

}  // namespace
