#include "tracker-macos/mac_impl/mac_platform.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <string_view>
#include <utility>

#include "tracker-core/checked.h"
#include "tracker-core/log.h"
#include "tracker-core/system_words.h"
#include "tracker-core/unicode.h"
#include "tracker-core/works_alone.h"
#include "tracker-macos/calls.h"
#include "tracker-macos/hidden.h"
#include "tracker-macos/mac_impl/capture.h"
#include "tracker-macos/mac_impl/audio.h"
#include "tracker-macos/mac_impl/processes.h"
#include "tracker-macos/mac_impl/screen.h"
#include "tracker-macos/mac_impl/screens.h"

namespace tracker_macos::mac_impl {
namespace {

using tracker_core::platform::Foreground;
using tracker_core::platform::MicUser;

constexpr std::string_view LOG_TARGET = "tracker_macos::mac_impl";
constexpr std::string_view ACTIVITY_REASON = "Records work time between Start Work and End Work";

// Said once per process: it stays so for the whole session.
std::atomic<bool> UNPLACED_LOGGED{false};

// Call programs among the given bundle identifiers, each once, and at most
// one browser mark.
std::vector<MicUser> call_programs(const std::vector<std::string>& bundle_ids) {
  std::vector<MicUser> out;
  for (const std::string& id : bundle_ids) {
    auto user = calls::mic_user(id);
    if (user && std::ranges::find(out, *user) == out.end()) out.push_back(std::move(*user));
  }
  return out;
}

}  // namespace

MacPlatform::MacPlatform(MacSystem& system) : MacPlatform(system, input::InputWatch::start(system)) {}

MacPlatform::MacPlatform(MacSystem& system, input::Monitor& monitor)
    : MacPlatform(system, input::InputWatch(monitor)) {}

MacPlatform::MacPlatform(MacSystem& system, input::InputWatch input)
    : system_(system),
      timebase_(processes::timebase(system)),
      busy_(system, timebase_),
      front_(system),
      input_(std::move(input)),
      history_(system) {
  if (const int err = system_.set_thread_class(ThreadClass::Utility); err != 0) {
    tracker_core::log::warn(LOG_TARGET, "Couldn't set the thread's quality of service: " + std::to_string(err));
  }
  activity_ = system_.begin_activity(ACTIVITY_REASON);
}

std::optional<Foreground> MacPlatform::foreground() {
  // Asking the front program costs the X server three round trips.
  const auto pid = front_pid(system_);
  front_read_ = FrontRead{system_.mono_ns(), pid};
  return front_.foreground(pid);
}

std::optional<tracker_core::platform::Screenshot> MacPlatform::screenshot(const tracker_core::PrivateNames& names) {
  PrivateParts parts = private_parts(names);
  // A screenshot that may show a private window unhidden is worse than none.
  if (parts.unknown) {
    if (*parts.unknown == skips::Cause::Unplaced && !UNPLACED_LOGGED.exchange(true)) {
      tracker_core::log::info(LOG_TARGET,
                              "No screenshots while the desktop doesn't tell where its windows are: private windows "
                              "couldn't be hidden");
    }
    skips::skipped(*parts.unknown, system_.mono_ns());
    return std::nullopt;
  }
  // A private window that moved, or a browser that went to another page,
  // during the capture could show where the first look hid nothing.
  std::optional<skips::Cause> changed;
  const auto still_same = [this, &names, &parts, &changed] {
    const PrivateParts again = private_parts(names);
    if (again.unknown) {
      changed = again.unknown;
    } else if (again.rects != parts.rects) {
      changed = skips::Cause::Moved;
    }
    return !changed;
  };
  auto jpeg = capture::screenshot(system_, parts.rects, still_same);
  if (changed) skips::skipped(*changed, system_.mono_ns());
  if (!jpeg) return std::nullopt;
  skips::taken(system_.mono_ns());
  return tracker_core::platform::Screenshot{std::move(*jpeg), std::move(parts.names)};
}

namespace {

skips::Cause cause_of(Sites::Unread unread) {
  switch (unread) {
    case Sites::Unread::NoWindow: return skips::Cause::Bus;
    case Sites::Unread::NoField: return skips::Cause::NoField;
    case Sites::Unread::NoAnswer: return skips::Cause::Field;
    case Sites::Unread::Typing: return skips::Cause::Typing;
    case Sites::Unread::NoSwitch: return skips::Cause::Switch;
    case Sites::Unread::NoDocument: return skips::Cause::Bus;
  }
  return skips::Cause::Bus;
}

// A program's windows other than its ordinary and status-bar ones: menus,
// drop-down lists, tooltips, hover cards.
bool pop_up(const screens::Shown& w) {
  return !w.notification && w.layer != hidden::NORMAL_LAYER && w.layer != hidden::STATUS_LAYER;
}

}  // namespace

MacPlatform::PrivateParts MacPlatform::private_parts(const tracker_core::PrivateNames& names) {
  const auto front = front_pid(system_);
  const auto listed = screens::listed_windows(system_, screens::WindowNames::With);
  PrivateParts parts;
  if (!listed) {
    parts.unknown = skips::Cause::Unplaced;
    return parts;
  }
  const auto& windows = *listed;
  const auto unknown = [&parts](skips::Cause cause) {
    if (!parts.unknown) parts.unknown = cause;
  };
  std::set<std::string> hidden_names;
  std::vector<geometry::Rect> covers;
  // The pop-ups met so far, with what of them shows, waiting to learn
  // whether their program shows a private page.
  struct PopUp {
    const screens::Shown* window;
    std::vector<geometry::Rect> pieces;
  };
  std::vector<PopUp> pop_ups;
  // Programs with a window hidden for the page it shows, and under which name.
  std::vector<std::pair<Pid, std::string>> private_pages;
  // The private windows hidden now, to be hidden a while after they go.
  std::vector<PrivateArea> seen_private;
  // The placed windows whose program could be named, each judged by what it shows.
  std::vector<std::pair<Pid, geometry::Rect>> judged;
  bool front_seen = false;
  for (const screens::Shown& w : windows) {
    const bool is_front = front && w.owner == *front && w.layer == hidden::NORMAL_LAYER;
    const bool first_front = is_front && !front_seen;
    front_seen = front_seen || is_front;
    const auto app = w.owner != 0 ? front_.app(w.owner) : std::nullopt;
    const auto pieces = geometry::uncovered(w.rect, covers);
    bool hidden_here = false;
    if (app && w.placed) judged.emplace_back(w.owner, w.rect);
    if (app || w.notification) {
      hidden::Window described;
      described.title = w.name;
      described.layer = w.layer;
      // A notification pop-up may show anyone's messages, whichever program drew it.
      described.shows_notifications = w.notification || app->shows_notifications;
      if (app) {
        described.app = app->name;
        described.browser = app->browser;
      }
      described.behind = !first_front;
      // The page a browser window shows now, read for every one that shows
      // (or may show: a window without its place may be anywhere).
      const bool site_counts = hidden::site_counts(described, names);
      if ((!w.placed || !pieces.empty()) && site_counts) {
        auto page = front_.sites().window_site(w.owner, w.name);
        if (page) {
          described.site = std::move(page->site);
          described.leaving = std::move(page->leaving);
        } else {
          unknown(cause_of(page.error()));
          // It may show a private page: what it leaves behind is not known either.
          if (w.placed) seen_private.push_back({w.owner, w.rect, pieces, {}, std::nullopt, cause_of(page.error())});
        }
      }
      if (auto name = hidden::hidden_as(described, names)) {
        hidden_here = true;
        if (w.placed) {
          parts.rects.insert(parts.rects.end(), pieces.begin(), pieces.end());
          seen_private.push_back({w.owner, w.rect, pieces, *name, std::nullopt, std::nullopt});
        } else {
          // A desktop may tell only that a notification is up, not where.
          unknown(w.notification ? skips::Cause::Notification : skips::Cause::Unplaced);
        }
        if (site_counts) private_pages.emplace_back(w.owner, *name);
        hidden_names.insert(std::move(*name));
      }
    }
    if (!hidden_here && pop_up(w) && (!w.placed || !pieces.empty())) pop_ups.push_back({&w, pieces});
    if (w.opaque && w.placed) covers.push_back(w.rect);
  }
  // A browser draws a private page's drop-down lists, menus and tooltips as
  // windows of their own, in front of or beside the page: they belong to its
  // privacy. A pop-up whose owner is not known may be any program's.
  for (const PopUp& p : pop_ups) {
    const auto page = std::ranges::find_if(private_pages, [&](const auto& pp) {
      return p.window->owner == 0 || pp.first == p.window->owner;
    });
    if (page == private_pages.end()) continue;
    if (!p.window->placed) {
      unknown(skips::Cause::Unplaced);
      continue;
    }
    parts.rects.insert(parts.rects.end(), p.pieces.begin(), p.pieces.end());
    seen_private.push_back({p.window->owner, p.window->rect, p.pieces, page->second, std::nullopt, std::nullopt});
    hidden_names.insert(page->second);
  }
  // A private window that closed or moved leaves its pixels on the windows
  // it uncovered until they repaint, which a loaded machine does late: where
  // it showed stays hidden until a while after a reading first found it gone
  // (readings may be minutes apart). A window still in its place is judged
  // by what it shows now, unless its program can no longer be named (as
  // while it ends). One whose page could not be read may have left a
  // private page behind: no screenshot then.
  const std::int64_t now = system_.mono_ns();
  std::erase_if(private_areas_, [&](PrivateArea& a) {
    if (std::ranges::find(judged, std::pair<Pid, geometry::Rect>{a.owner, a.window}) != judged.end()) return true;
    if (!a.gone_ns) a.gone_ns = now;
    return tracker_core::checked::sat_sub(now, *a.gone_ns) >= Sites::REPAINT_NS;
  });
  for (const PrivateArea& a : private_areas_) {
    if (a.unread) {
      unknown(*a.unread);
    } else {
      parts.rects.insert(parts.rects.end(), a.pieces.begin(), a.pieces.end());
      hidden_names.insert(a.name);
    }
  }
  for (PrivateArea& seen : seen_private) {
    const auto known = std::ranges::find_if(
        private_areas_, [&seen](const PrivateArea& a) { return a.owner == seen.owner && a.window == seen.window; });
    if (known != private_areas_.end()) *known = std::move(seen);
    else private_areas_.push_back(std::move(seen));
  }
  parts.names.assign(hidden_names.begin(), hidden_names.end());
  return parts;
}

void MacPlatform::watch_input(bool watch, bool tell_apart) {
  input_.want(!watch ? input::Mode::Off : tell_apart ? input::Mode::TellingApart : input::Mode::Counting);
}

std::uint64_t MacPlatform::idle_seconds() {
  const double s = system_.seconds_since_input(EventSourceState::CombinedSession);
  if (!std::isfinite(s) || s <= 0) return 0;
  return tracker_core::checked::clamp_float<std::uint64_t>(s);
}

std::optional<tracker_core::platform::InputDetail> MacPlatform::input_detail(std::int64_t now_ms) {
  return input_.drain(now_ms);
}

void MacPlatform::watch_agents(bool on) {
  if (!on && history_.watching()) {
    // A new stretch of watching starts without the old memory; the hosts stay.
    child_watch_ = tracker_core::ChildWatch{};
    agent_judge_ = tracker_core::AgentJudge{};
    agent_signals_.clear();
  }
  history_.watch(on);
}

std::vector<tracker_core::platform::AgentSignal> MacPlatform::agent_signals() { return agent_signals_; }

std::vector<MicUser> MacPlatform::audio_players() {
  const auto objects = audio::processes(system_);
  return call_programs(audio::playing_bundle_ids(system_, objects));
}

tracker_core::platform::MachineSigns MacPlatform::machine_signs() {
  tracker_core::platform::MachineSigns signs;
  if (const auto pid = front_pid(system_)) {
    if (const auto name = processes::file_name(system_, *pid)) {
      if (const auto tool = tracker_core::works_alone::works_alone_of(*name)) signs.front_tool = std::string(*tool);
    }
  }
  signs.busy_tools = busy_.busy();
  return signs;
}

tracker_core::platform::KnownPrograms MacPlatform::known_programs() {
  const std::int64_t now = system_.mono_ns();
  const bool stale =
      !known_ || tracker_core::checked::sat_sub(now, known_->at_ns) / 1'000'000'000 >= KNOWN_PROGRAMS_EVERY_S;
  if (stale) known_ = KnownReading{now, processes::known_programs(system_)};
  return known_->value;
}

std::vector<std::string> MacPlatform::working_agents(std::int64_t now_ms) {
  const std::int64_t mono = system_.mono_ns();
  if (!process_list_ ||
      tracker_core::checked::sat_sub(mono, process_list_->at_ns) / 1'000'000'000 >= PROCESS_LIST_EVERY_S) {
    process_list_ = ProcessList{mono, processes::running(system_, processes::running_pids(system_))};
  }
  const auto& list = process_list_->list;
  const auto hosts = agent_watch_.hosts(system_, list);
  const auto children = agents::started_by(system_, timebase_, hosts, list);
  const auto child_signs = child_watch_.update(now_ms, children);
  const auto changed = history_.changed();

  std::vector<tracker_core::platform::AgentSignal> signals;
  for (const tracker_core::AgentRule& rule : tracker_core::agent_rules::agent_rules()) {
    tracker_core::platform::AgentSignal signal{rule.id};
    signal.running = std::ranges::any_of(hosts, [&rule](const agents::Host& h) { return h.rule == &rule; });
    const auto signs = child_signs.find(rule.id);
    signal.progress = (signs != child_signs.end() && signs->second.started) || changed.contains(rule.id);
    signal.child = signs != child_signs.end() && signs->second.busy;
    signals.push_back(std::move(signal));
  }
  auto working = agent_judge_.update(now_ms, signals);
  agent_signals_ = std::move(signals);
  return working;
}

std::vector<MicUser> MacPlatform::microphone_users() {
  const auto objects = audio::processes(system_);
  return call_programs(audio::recording_bundle_ids(system_, objects));
}

bool MacPlatform::is_locked_or_screen_off() { return screen::is_locked(system_) || system_.main_display_asleep(); }

std::optional<Foreground> MacPlatform::elsewhere() {
  const auto read = std::exchange(front_read_, std::nullopt);
  const bool fresh = read && tracker_core::checked::sat_sub(system_.mono_ns(), read->at_ns) <= FRONT_SHARED_NS;
  const auto front = fresh ? read->pid : front_pid(system_);
  if (!front) return std::nullopt;
  const auto other = screens::filling_another_screen(system_, *front);
  if (!other) return std::nullopt;
  const auto app = front_.app(*other);
  if (!app) return std::nullopt;
  return Foreground{app->name, std::nullopt, app->game};
}

bool MacPlatform::is_locked() { return screen::is_locked(system_); }

std::string device_name(MacSystem& system) {
  const auto name = system.computer_name();
  // The page's word for the machine on each system.
  constexpr tracker_core::SystemText UNNAMED{.on_mac = "Mac", .on_windows = "PC", .on_linux = "PC"};
  if (!name || tracker_core::unicode::trim(*name).empty()) return std::string(UNNAMED.here());
  return *name;
}

}  // namespace tracker_macos::mac_impl
