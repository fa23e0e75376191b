#include "tracker-macos/mac_impl/mac_platform.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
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

MacPlatform::MacPlatform(MacSystem& system, std::shared_ptr<skips::Record> skips)
    : MacPlatform(system, input::InputWatch::start(system), std::move(skips)) {}

MacPlatform::MacPlatform(MacSystem& system, input::Monitor& monitor, std::shared_ptr<skips::Record> skips)
    : MacPlatform(system, input::InputWatch(monitor), std::move(skips)) {}

MacPlatform::MacPlatform(MacSystem& system, input::InputWatch input, std::shared_ptr<skips::Record> skips)
    : system_(system),
      timebase_(processes::timebase(system)),
      busy_(system, timebase_),
      front_(system),
      input_(std::move(input)),
      skips_(skips ? std::move(skips) : std::make_shared<skips::Record>()),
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

namespace {

skips::Cause cause_of(capture::Failure failure) {
  switch (failure) {
    case capture::Failure::NotAllowed: return skips::Cause::NotAllowed;
    case capture::Failure::NoPicture: return skips::Cause::NoPicture;
    case capture::Failure::Changed: return skips::Cause::Moved;
    case capture::Failure::Unsaved: return skips::Cause::Unsaved;
  }
  return skips::Cause::NoPicture;
}

// Why the picture, taken between the two looks and hidden as `before`
// found, may not hide all that `now` finds private; none when it hid all. A
// private window that moved or came meanwhile may have stood anywhere
// between its places when it was taken, so each private window must stand
// where `before` saw one, a window for each; one that went, or is no longer
// private, may drop out. One that stood in the same place but wasn't
// private then changed its page or title meanwhile. And each part that
// shows now must have been hidden (a window in front may have moved off it).
std::optional<skips::Cause> unhidden(const MacPlatform::PrivateParts& now, const MacPlatform::PrivateParts& before) {
  auto unmatched = before.windows;
  auto open = before.seen;  // the windows `before` didn't hide, where they stood
  for (const auto& w : before.windows) {
    if (const auto same = std::ranges::find(open, w); same != open.end()) open.erase(same);
  }
  bool changed = false;
  for (const auto& w : now.windows) {
    if (const auto same = std::ranges::find(unmatched, w); same != unmatched.end()) {
      unmatched.erase(same);
    } else if (const auto stood = std::ranges::find(open, w); stood != open.end()) {
      open.erase(stood);
      changed = true;
    } else {
      return skips::Cause::Moved;
    }
  }
  if (changed) return skips::Cause::Changed;
  const bool hidden = std::ranges::all_of(now.rects, [&before](const geometry::Rect& r) {
    return geometry::uncovered(r, before.rects).empty();
  });
  if (!hidden) return skips::Cause::Moved;
  return std::nullopt;
}

using Placed = MacPlatform::PrivateParts::Placed;

std::vector<Placed> placed(const std::vector<screens::Shown>& windows) {
  std::vector<Placed> out;
  out.reserve(windows.size());
  for (const screens::Shown& w : windows) out.push_back({w.owner, w.rect});
  return out;
}

// Takes one window of that place out of the list, if one is there.
bool take(std::vector<geometry::Rect>& places, const geometry::Rect& place) {
  const auto found = std::ranges::find(places, place);
  if (found == places.end()) return false;
  places.erase(found);
  return true;
}

// Whether a look taken after `before` saw one of its private windows away
// from where it stood. One that went later may have stood anywhere on its
// way when the picture was taken, so it may no longer drop out. A look
// doesn't name windows, so a private window not in its place while its
// program has a window where none of that program's stood is taken for
// one that moved there.
bool seen_moved(const std::vector<Placed>& now, const MacPlatform::PrivateParts& before) {
  std::set<Pid> owners;
  for (const Placed& w : before.windows) owners.insert(w.owner);
  for (const Pid owner : owners) {
    std::vector<geometry::Rect> places;  // of the program's windows now
    for (const Placed& w : now) {
      if (w.owner == owner) places.push_back(w.rect);
    }
    std::vector<geometry::Rect> others;  // of its windows that weren't private
    for (const Placed& w : before.seen) {
      if (w.owner == owner) others.push_back(w.rect);
    }
    bool in_place = true;
    for (const Placed& w : before.windows) {
      if (w.owner != owner) continue;
      take(others, w.rect);
      in_place = take(places, w.rect) && in_place;
    }
    if (in_place) continue;
    std::erase_if(places, [&others](const geometry::Rect& r) { return take(others, r); });
    if (!places.empty()) return true;
  }
  return false;
}

}  // namespace

MacPlatform::PrivateParts MacPlatform::settled_parts(const tracker_core::PrivateNames& names) {
  PrivateParts parts = private_parts(names);
  for (int look = 0; look < RELOOKS && parts.unknown == skips::Cause::Unlisted; ++look) {
    system_.pause_ns(RELOOK_NS);
    parts = private_parts(names);
  }
  return parts;
}

std::optional<tracker_core::platform::Screenshot> MacPlatform::screenshot(const tracker_core::PrivateNames& names) {
  PrivateParts parts = settled_parts(names);
  // A screenshot that may show a private window unhidden is worse than none.
  if (parts.unknown) {
    if (*parts.unknown == skips::Cause::Unplaced && !std::exchange(unplaced_told_, true)) {
      tracker_core::log::info(LOG_TARGET,
                              "No screenshots while the desktop doesn't tell where its windows are: private windows "
                              "couldn't be hidden");
    }
    skipped(*parts.unknown);
    return std::nullopt;
  }
  // A private window that moved, or a browser that went to another page,
  // during the capture could show where the first look hid nothing. What
  // the first look hid and is no longer private (a window closed, a left
  // page repainted) is hidden all the same.
  std::optional<skips::Cause> changed;
  const auto still_same = [this, &names, &parts, &changed] {
    const PrivateParts again = settled_parts(names);
    if (again.unknown) {
      changed = again.unknown;
    } else if (seen_moved(again.seen, parts)) {
      changed = skips::Cause::Moved;
    } else {
      changed = unhidden(again, parts);
    }
    return !changed;
  };
  // A private window dragged during the capture and closed before the look
  // after it is gone from that look: a look at the windows' places just
  // before each display's picture sees where it stood.
  const auto still_placed = [this, &parts, &changed] {
    if (parts.windows.empty()) return true;
    const auto listed = screens::listed_windows(system_, screens::WindowNames::Without);
    if (!listed) {
      changed = system_.showing_overview() ? skips::Cause::Overview : skips::Cause::Unplaced;
    } else if (seen_moved(placed(*listed), parts)) {
      changed = skips::Cause::Moved;
    }
    return !changed;
  };
  auto jpeg = capture::screenshot(system_, parts.rects, still_same, still_placed);
  if (!jpeg) {
    skipped(changed.value_or(cause_of(jpeg.error().why)), jpeg.error().warning);
    return std::nullopt;
  }
  skips_->taken(system_.mono_ns());
  return tracker_core::platform::Screenshot{std::move(*jpeg), std::move(parts.names)};
}

void MacPlatform::skipped(skips::Cause cause, std::string_view warning) {
  skips_->skipped(cause, system_.mono_ns(), warning);
}

namespace {

skips::Cause cause_of(Sites::Unread unread) {
  switch (unread) {
    case Sites::Unread::NoBus: return skips::Cause::Bus;
    case Sites::Unread::OffBus: return skips::Cause::OffBus;
    case Sites::Unread::NoWindow: return skips::Cause::Unlisted;
    case Sites::Unread::NoField: return skips::Cause::NoField;
    case Sites::Unread::Searching: return skips::Cause::FieldSearch;
    case Sites::Unread::NoAnswer: return skips::Cause::Field;
    case Sites::Unread::Typing: return skips::Cause::Typing;
    case Sites::Unread::NoSwitch: return skips::Cause::Switch;
    case Sites::Unread::NoDocument: return skips::Cause::PageSearch;
  }
  return skips::Cause::Bus;
}

// A program's windows other than its ordinary and status-bar ones: menus,
// drop-down lists, tooltips, hover cards.
bool pop_up(const screens::Shown& w) {
  return !w.notification && w.layer != hidden::NORMAL_LAYER && w.layer != hidden::STATUS_LAYER;
}

// A desktop's panel: its task bar may list the windows by their titles.
bool panel(const screens::Shown& w) { return w.layer == hidden::DOCK_LAYER; }

// A window a task bar may list: a program's ordinary or floating one.
bool listed(const screens::Shown& w) {
  return !w.notification && (w.layer == hidden::NORMAL_LAYER || w.layer == hidden::FLOATING_LAYER);
}

// Whether any of the window shows: one without its place may be anywhere.
bool shows(const screens::Shown& w, const std::vector<geometry::Rect>& pieces) { return !w.placed || !pieces.empty(); }

}  // namespace

struct MacPlatform::Verdict {
  const screens::Shown* window = nullptr;
  std::vector<geometry::Rect> pieces;  // what of it shows
  bool named = false;                  // its program could be named
  std::optional<std::string> hidden;   // the name it is hidden under
  bool page = false;                   // hidden for the page it shows: its pop-ups go with it
  // Hidden with another window: a pop-up of a private page, or a panel
  // while it may list a private window.
  bool with_other = false;
  bool with_other_unplaced = false;  // one that would be, without its place
  std::optional<skips::Cause> unread;  // its page could not be read, and why
  std::optional<skips::Cause> skip;    // no screenshot may be taken, and why
};

namespace {

// A window as the hiding rules see it.
hidden::Window described(const screens::Shown& w, const std::optional<App>& app, bool first_front) {
  hidden::Window out;
  out.title = w.name;
  out.layer = w.layer;
  // A notification pop-up may show anyone's messages, whichever program drew it.
  out.shows_notifications = w.notification || (app && app->shows_notifications);
  if (app) {
    out.app = app->name;
    out.browser = app->browser;
  }
  out.behind = !first_front;
  return out;
}

}  // namespace

MacPlatform::Verdict MacPlatform::judge(const screens::Shown& w, std::vector<geometry::Rect> pieces, bool first_front,
                                        const tracker_core::PrivateNames& names) {
  Verdict v;
  v.window = &w;
  v.pieces = std::move(pieces);
  const auto app = w.owner != 0 ? front_.app(w.owner) : std::nullopt;
  v.named = app.has_value();
  if (!app && !w.notification) return v;
  hidden::Window window = described(w, app, first_front);
  // The page a browser window shows now, read for every one that shows.
  const bool site_counts = hidden::site_counts(window, names);
  if (site_counts && shows(w, v.pieces)) {
    auto page = front_.sites().window_site(w.owner, w.name, w.layer == hidden::FLOATING_LAYER);
    if (page) {
      window.site = std::move(page->site);
      window.leaving = std::move(page->leaving);
    } else if (w.layer == hidden::FLOATING_LAYER) {
      window.unread = true;  // hidden as the browser's instead
    } else {
      v.unread = v.skip = cause_of(page.error());
    }
  }
  v.hidden = hidden::hidden_as(window, names);
  // Hidden for a page it is known to show.
  v.page = site_counts && v.hidden && !window.unread;
  // A desktop may tell only that a notification is up, not where.
  if (v.hidden && !w.placed && !v.skip) v.skip = w.notification ? skips::Cause::Notification : skips::Cause::Unplaced;
  return v;
}

// A browser draws a private page's drop-down lists, menus and tooltips as
// windows of their own, in front of or beside the page: they belong to its
// privacy. A pop-up whose owner is not known may be any program's. A
// desktop's panel may list every window by its title, which names what a
// private window shows: it is hidden while a private window is there, and
// its own pop-ups with it (a task's tooltip shows the whole title).
void MacPlatform::hide_with_others(std::vector<Verdict>& verdicts) {
  const auto hide_with = [&verdicts](Verdict& v, const auto& belongs) {
    if (v.hidden || !pop_up(*v.window) || !shows(*v.window, v.pieces)) return;
    const auto other = std::ranges::find_if(verdicts, belongs);
    if (other == verdicts.end()) return;
    v.with_other = v.window->placed;
    v.with_other_unplaced = !v.window->placed;
    if (v.with_other) v.hidden = other->hidden;
  };
  // The panels first: their pop-ups lie in front of them.
  for (Verdict& v : verdicts) {
    if (!panel(*v.window)) continue;
    hide_with(v, [](const Verdict& p) { return p.hidden && !p.with_other && listed(*p.window); });
  }
  for (Verdict& v : verdicts) {
    if (panel(*v.window)) continue;
    hide_with(v, [&v](const Verdict& p) {
      const bool owners = v.window->owner == 0 || p.window->owner == v.window->owner;
      return owners && (p.page || (panel(*p.window) && p.with_other));
    });
  }
}

// Each window, front to back, by what it is and what of it shows.
std::vector<MacPlatform::Verdict> MacPlatform::judge_windows(const std::vector<screens::Shown>& windows,
                                                             const tracker_core::PrivateNames& names) {
  const auto front = front_pid(system_);
  Sites::Look look(front_.sites());
  // Each browser's windows on screen, hidden or not: a window is read by
  // the accessible windows that may be it, not by those of its others.
  std::map<Pid, std::vector<sites::OnScreen>> browsers;
  for (const screens::Shown& w : windows) {
    if (w.owner == 0 || w.notification) continue;
    if (w.layer != hidden::NORMAL_LAYER && w.layer != hidden::FLOATING_LAYER) continue;
    const auto app = front_.app(w.owner);
    if (app && app->browser) browsers[w.owner].push_back({w.name, w.layer == hidden::FLOATING_LAYER});
  }
  for (auto& [pid, on_screen] : browsers) look.on_screen(pid, std::move(on_screen));
  std::vector<Verdict> verdicts;
  std::vector<geometry::Rect> covers;
  bool front_seen = false;
  for (const screens::Shown& w : windows) {
    const bool is_front = front && w.owner == *front && w.layer == hidden::NORMAL_LAYER;
    verdicts.push_back(judge(w, geometry::uncovered(w.rect, covers), is_front && !front_seen, names));
    front_seen = front_seen || is_front;
    if (w.opaque && w.placed) covers.push_back(w.rect);
  }
  hide_with_others(verdicts);
  return verdicts;
}

void MacPlatform::renew_afterimages(const std::vector<Verdict>& verdicts) {
  // A window still in its place is judged by what it shows now, unless its
  // program can no longer be named (as while it ends). Readings may be
  // minutes apart: the wait starts when one first finds the window gone.
  const std::int64_t now = system_.mono_ns();
  const auto in_place = [&verdicts](const Afterimage& a) {
    return std::ranges::any_of(verdicts, [&a](const Verdict& v) {
      return v.named && v.window->placed && v.window->owner == a.owner && v.window->rect == a.window;
    });
  };
  std::vector<Afterimage> kept;
  for (Afterimage& a : afterimages_) {
    if (in_place(a)) continue;
    if (!a.gone_ns) a.gone_ns = now;
    if (tracker_core::checked::sat_sub(now, *a.gone_ns) < Sites::REPAINT_NS) kept.push_back(std::move(a));
  }
  afterimages_ = std::move(kept);
}

void MacPlatform::keep_afterimages(const std::vector<Verdict>& verdicts) {
  for (const Verdict& v : verdicts) {
    if (!v.window->placed || (!v.hidden && !v.unread)) continue;
    Afterimage seen{v.window->owner, v.window->rect, v.pieces, v.hidden.value_or(""),
                    v.hidden ? std::nullopt : v.unread, std::nullopt};
    const auto known = std::ranges::find_if(
        afterimages_, [&seen](const Afterimage& a) { return a.owner == seen.owner && a.window == seen.window; });
    if (known != afterimages_.end()) *known = std::move(seen);
    else afterimages_.push_back(std::move(seen));
  }
}

MacPlatform::PrivateParts MacPlatform::private_parts(const tracker_core::PrivateNames& names) {
  const auto listed = screens::listed_windows(system_, screens::WindowNames::With);
  PrivateParts parts;
  if (!listed) {
    parts.unknown = system_.showing_overview() ? skips::Cause::Overview : skips::Cause::Unplaced;
    return parts;
  }
  parts.seen = placed(*listed);
  const std::vector<Verdict> verdicts = judge_windows(*listed, names);
  const auto unknown = [&parts](std::optional<skips::Cause> cause) {
    if (!parts.unknown) parts.unknown = cause;
  };
  std::set<std::string> hidden_names;
  const auto hide = [&](const std::vector<geometry::Rect>& pieces, const std::string& name) {
    parts.rects.insert(parts.rects.end(), pieces.begin(), pieces.end());
    hidden_names.insert(name);
  };
  const auto hide_window = [&](const Verdict& v) {
    hide(v.pieces, *v.hidden);
    parts.windows.push_back({v.window->owner, v.window->rect});
  };
  // The windows, then those hidden with them, then the afterimages.
  for (const Verdict& v : verdicts) {
    unknown(v.skip);
    if (v.hidden && !v.with_other) {
      if (v.window->placed) hide_window(v);
      else hidden_names.insert(*v.hidden);
    }
  }
  for (const Verdict& v : verdicts) {
    if (v.with_other_unplaced) unknown(skips::Cause::Unplaced);
    if (v.with_other) hide_window(v);
  }
  // A private window that closed or moved leaves its pixels behind until
  // the windows it uncovered repaint, which a loaded machine does late. One
  // whose page could not be read may have left a private page behind: no
  // screenshot then.
  renew_afterimages(verdicts);
  for (const Afterimage& a : afterimages_) {
    if (a.unread) unknown(a.unread);
    else hide(a.pieces, a.name);
  }
  keep_afterimages(verdicts);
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
