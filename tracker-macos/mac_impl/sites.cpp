#include "tracker-macos/mac_impl/sites.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "tracker-core/checked.h"
#include "tracker-core/log.h"
#include "tracker-core/sites.h"

namespace tracker_macos::mac_impl {
namespace sites {

std::atomic<bool> ASKED{false};

namespace {

constexpr std::array<std::string_view, 2> FIELD_IDS{"urlbar-input", "WEB_BROWSER_ADDRESS_AND_SEARCH_FIELD"};
constexpr std::string_view FIELD_DESCRIPTION = "Address and search bar";

bool is_field_id(const std::optional<std::string>& id) {
  if (!id) return false;
  for (std::string_view known : FIELD_IDS) {
    if (*id == known) return true;
  }
  return false;
}

}  // namespace

bool is_address_bar(MacSystem& system, const ax::Element& element) {
  if (is_field_id(ax::text(system, element, "AXIdentifier"))) return true;
  if (is_field_id(ax::text(system, element, "AXDOMIdentifier"))) return true;
  return ax::text(system, element, "AXDescription") == FIELD_DESCRIPTION;
}

}  // namespace sites

namespace {

constexpr std::string_view LOG_TARGET = "tracker_macos::mac_impl::sites";

// Empty and missing titles are alike: both name no page.
std::optional<std::string> named(std::optional<std::string> title) {
  if (title && title->empty()) return std::nullopt;
  return title;
}

// Whether an accessibility window may be the screen's window of that
// title. The screen's title may leave out a marker the accessible one has
// (Chromium's incognito windows add " (Incognito)" only there), so the one
// need only begin with the other; every window that may be it is read.
bool same_window(const std::optional<std::string>& accessible, const std::optional<std::string>& shown) {
  if (!shown || !accessible) return !shown && !accessible;
  return accessible->starts_with(*shown);
}

}  // namespace

Sites::Switch Sites::allowed() {
  const auto reading = system_.permission_reading(Permission::Accessibility);
  // A switch that did not answer in time says nothing: the browser is read
  // as if it were on, and a window it does not show leaves its site unknown.
  if (!reading) return Switch::Unknown;
  if (*reading) return Switch::On;
  if (!sites::ASKED.exchange(true)) {
    system_.request_permission(Permission::Accessibility);
    tracker_core::log::warn(LOG_TARGET, "Accessibility isn't allowed: no website names until the person allows it");
  }
  windows_.clear();
  paths_.clear();
  return Switch::Off;
}

ax::Element Sites::application(Pid pid) {
  ax::Element app = system_.ax_application(pid);
  if (app) system_.ax_set_timeout(app, MESSAGING_TIMEOUT_S);
  return app;
}

std::optional<std::string> Sites::site(Pid pid) {
  if (allowed() == Switch::Off) return std::nullopt;
  const ax::Element app = application(pid);
  if (!app) return std::nullopt;
  const ax::Element focused = ax::element(system_, app, "AXFocusedWindow");
  if (!focused) return std::nullopt;
  Window& w = window(pid, focused);
  auto address = read(w);
  if (!address) return std::nullopt;
  // Kept with the page's title for a screenshot taken while the person
  // types in the field.
  note(w, *address, named(ax::text(system_, w.element, "AXTitle")));
  return std::move(*address);
}

Sites::Shown Sites::window_site(Pid pid, const std::optional<std::string>& title) {
  const Switch on = allowed();
  if (on == Switch::Off) return Page{};
  const ax::Element app = application(pid);
  // Not on the bus at all may be the switch turned off meanwhile.
  if (!app) return std::unexpected(on == Switch::Unknown ? Unread::NoSwitch : Unread::NoWindow);
  const auto wanted = named(title);
  std::optional<Page> agreed;
  for (const ax::Element& element : ax::windows(system_, app)) {
    auto accessible = named(ax::text(system_, element, "AXTitle"));
    if (!same_window(accessible, wanted)) continue;
    Window& w = window(pid, element);
    Address address = read(w);
    if (address) {
      note(w, *address, accessible);
    } else if (address.error() == Unread::Typing && w.last && w.last->title == accessible) {
      // The page is still the one read last: its title is the same.
      address = w.last->site;
    }
    if (!address) return std::unexpected(address.error());
    Page shown = page(w, *address, accessible);
    if (!agreed) {
      agreed = std::move(shown);
      continue;
    }
    // Two windows of one title cannot be told apart: the screen's window may
    // be either, so it is judged by the sites of both, and by its title when
    // either has none.
    if (shown.site != agreed->site) {
      if (!shown.site) std::swap(shown.site, agreed->site);
      if (shown.site) shown.leaving.insert(shown.leaving.begin(), *shown.site);
    }
    for (std::string& left : shown.leaving) {
      if (left != agreed->site && std::ranges::find(agreed->leaving, left) == agreed->leaving.end()) {
        agreed->leaving.push_back(std::move(left));
      }
    }
  }
  if (!agreed) return std::unexpected(on == Switch::Unknown ? Unread::NoSwitch : Unread::NoWindow);
  return std::move(*agreed);
}

Sites::Window& Sites::window(Pid pid, const ax::Element& element) {
  for (Window& w : windows_) {
    if (w.pid == pid && system_.ax_same(w.element, element)) {
      w.used = ++uses_;
      return w;
    }
  }
  if (windows_.size() >= MOST_WINDOWS) {
    windows_.erase(std::ranges::min_element(windows_, {}, &Window::used));
  }
  Window& w = windows_.emplace_back();
  w.pid = pid;
  w.element = element;
  w.used = ++uses_;
  return w;
}

void Sites::note(Window& w, const std::optional<std::string>& site, std::optional<std::string> title) {
  if (w.last && w.last->site && w.last->site != site) {
    std::erase_if(w.left, [&](const Left& l) { return l.site == *w.last->site; });
    w.left.push_back({*w.last->site, w.last->title});
  }
  w.last = LastRead{site, std::move(title)};
}

Sites::Page Sites::page(Window& w, const std::optional<std::string>& site, const std::optional<std::string>& title) {
  // The address names the next page as soon as the person pressed Return,
  // long before the browser draws it: the page left stays on screen until
  // the window's title names another page, however long that takes, and a
  // moment after (a browser keeps the old page drawn until the new one
  // paints its first frame).
  const std::int64_t now = system_.mono_ns();
  std::erase_if(w.left, [&](Left& l) {
    if (l.title == title) {
      l.retitled_ns.reset();
      return false;
    }
    if (!l.retitled_ns) l.retitled_ns = now;
    return tracker_core::checked::sat_sub(now, *l.retitled_ns) >= REPAINT_NS;
  });
  Page out{site, {}};
  for (auto it = w.left.rbegin(); it != w.left.rend(); ++it) {
    if (it->site != site) out.leaving.push_back(it->site);
  }
  return out;
}

Sites::Address Sites::read(Window& w) {
  // A field that stopped answering as one is looked for again, once.
  for (int tries = 0; tries < 2; ++tries) {
    if (!w.field) w.field = find_field(w);
    if (!w.field) return std::unexpected(Unread::NoField);
    // The person is typing an address: what the field holds is not a page yet.
    if (ax::flag(system_, w.field, "AXFocused")) return std::unexpected(Unread::Typing);
    if (const auto value = ax::text(system_, w.field, "AXValue")) {
      return tracker_core::sites::site_from_address(*value);
    }
    if (is_field(w.field, ax::text(system_, w.field, "AXRole"))) return std::unexpected(Unread::NoAnswer);
    w.field = nullptr;  // gone: the browser rebuilt that part of its window
  }
  return std::unexpected(Unread::NoField);
}

bool Sites::is_field(const ax::Element& element, const std::optional<std::string>& role) {
  return (role == "AXComboBox" || role == "AXTextField") && sites::is_address_bar(system_, element);
}

ax::Element Sites::follow(const ax::Element& window, const std::vector<std::uint32_t>& path) {
  ax::Element node = window;
  for (const std::uint32_t index : path) {
    auto children = ax::children(system_, node);
    if (index >= children.size()) return nullptr;
    node = std::move(children[index]);
  }
  return is_field(node, ax::text(system_, node, "AXRole")) ? node : nullptr;
}

ax::Element Sites::find_field(Window& w) {
  using tracker_core::checked::sat_sub;
  const std::int64_t began = system_.mono_ns();
  if (!w.search) {
    if (began < w.rest_until_ns) return nullptr;
    if (const auto known = paths_.find(w.pid); known != paths_.end()) {
      if (ax::Element found = follow(w.element, known->second)) {
        w.fruitless = 0;
        return found;
      }
    }
    Search& fresh = w.search.emplace();
    auto children = ax::children(system_, w.element);
    for (std::uint32_t i = 0; i < children.size(); ++i) fresh.level.push_back({std::move(children[i]), {i}});
  }

  // Breadth first: the address field sits near the top of the window, the
  // page's own fields far below it.
  Search& s = *w.search;
  for (;;) {
    if (s.at == s.level.size()) {
      if (s.next.empty() || s.depth >= MOST_LEVELS) break;
      s.level = std::move(s.next);
      s.next.clear();
      s.at = 0;
      ++s.depth;
      continue;
    }
    if (s.seen >= MOST_ELEMENTS) break;
    // Out of time for this reading: the next one goes on from here.
    if (sat_sub(system_.mono_ns(), began) > MOST_SEARCH_NS) return nullptr;
    Pending pending = std::move(s.level[s.at++]);
    ++s.seen;
    const auto role = ax::text(system_, pending.element, "AXRole");
    if (is_field(pending.element, role)) {
      if (paths_.size() >= MOST_WINDOWS && !paths_.contains(w.pid)) paths_.clear();
      paths_[w.pid] = std::move(pending.path);
      w.search.reset();
      w.fruitless = 0;
      return std::move(pending.element);
    }
    if (role == "AXWebArea") continue;  // the page: its fields are never the browser's
    auto children = ax::children(system_, pending.element);
    for (std::uint32_t i = 0; i < children.size(); ++i) {
      auto path = pending.path;
      path.push_back(i);
      s.next.push_back({std::move(children[i]), std::move(path)});
    }
  }

  // Searched through without finding it.
  w.search.reset();
  w.fruitless = std::min(w.fruitless + 1, 16);
  const std::int64_t pause_s = std::min(FIRST_PAUSE_S << (w.fruitless - 1), PAUSE_S);
  w.rest_until_ns = tracker_core::checked::sat_add(system_.mono_ns(), pause_s * 1'000'000'000);
  return nullptr;
}

}  // namespace tracker_macos::mac_impl
