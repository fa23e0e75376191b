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

std::optional<std::string> text_of(const AxValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::nullopt;
}

// Empty and missing titles are alike: both name no page.
std::optional<std::string> named(std::optional<std::string> title) {
  if (title && title->empty()) return std::nullopt;
  return title;
}

// Whether an accessibility window may be the screen's window of that
// title; every window that may be it is read. The accessible name may say
// more than the screen's title: a marker after it (Chromium's incognito
// windows add " (Incognito)"), and, between the page's title and the
// browser's name, what the front tab does ("Song - Audio playing -
// Chromium" for "Song - Chromium": sound, a call, a shared screen, a float,
// a failed load, a crash). Those words follow the browser's language, so
// only their place is known: after the screen's title up to its last
// " - ", and before its last part.
bool same_window(const std::optional<std::string>& accessible, const std::optional<std::string>& shown) {
  if (!shown || !accessible) return !shown && !accessible;
  if (accessible->starts_with(*shown)) return true;
  constexpr std::string_view JOIN = " - ";
  const auto last = shown->rfind(JOIN);
  if (last == std::string::npos) return false;
  const std::string_view page = std::string_view(*shown).substr(0, last + JOIN.size());
  const std::string_view browser = std::string_view(*shown).substr(last);
  // At least one character of the tab's state between the two.
  return accessible->starts_with(page) && accessible->find(browser, page.size() + 1) != std::string::npos;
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

AxValue Sites::application(Pid pid) {
  AxValue app = system_.ax_application(pid);
  if (const ax::Element element = ax::as_element(app)) system_.ax_set_timeout(element, MESSAGING_TIMEOUT_S);
  return app;
}

std::optional<std::string> Sites::site(Pid pid) {
  if (allowed() == Switch::Off) return std::nullopt;
  const ax::Element app = ax::as_element(application(pid));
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

Sites::Look::Look(Sites& sites) : sites_(sites) { sites_.look_.emplace(); }
Sites::Look::~Look() { sites_.look_.reset(); }

Sites::Listing Sites::list(Pid pid) {
  Listing l;
  l.on = allowed();
  if (l.on == Switch::Off) return l;
  const AxValue app = application(pid);
  l.app = ax::as_element(app);
  l.late = ax::late(app);
  if (!l.app) return l;
  AxValue windows = system_.ax_attribute(l.app, "AXWindows");
  l.late = ax::late(windows);
  auto* listed = std::get_if<std::vector<ax::Element>>(&windows);
  if (listed == nullptr) return l;
  for (ax::Element& element : *listed) {
    if (!element) continue;
    const AxValue title = system_.ax_attribute(element, "AXTitle");
    // A window whose name didn't come can't be told: it may be any of them.
    if (ax::late(title)) {
      l.late = true;
      continue;
    }
    const auto* text = std::get_if<std::string>(&title);
    l.windows.emplace_back(std::move(element), named(text != nullptr ? std::optional(*text) : std::nullopt));
  }
  return l;
}

Sites::Shown Sites::window_site(Pid pid, const std::optional<std::string>& title) {
  if (!look_) {
    const Listing l = list(pid);
    return window_site(pid, title, l);
  }
  // Within a look each browser is asked for its windows once, and each
  // window once, however many windows on screen name it.
  const auto key = std::pair{pid, named(title)};
  if (const auto it = look_->shown.find(key); it != look_->shown.end()) return it->second;
  auto listed = look_->listed.find(pid);
  if (listed == look_->listed.end()) listed = look_->listed.emplace(pid, list(pid)).first;
  Shown shown = window_site(pid, title, listed->second);
  look_->shown.emplace(key, shown);
  return shown;
}

Sites::Shown Sites::window_site(Pid pid, const std::optional<std::string>& title, const Listing& listed) {
  const Switch on = listed.on;
  if (on == Switch::Off) return Page{};
  // Why no window of that title is read. Not on the bus at all may be the
  // switch turned off meanwhile.
  const auto unfound = [&listed, on] {
    if (on == Switch::Unknown) return Unread::NoSwitch;
    if (listed.late) return Unread::NoBus;
    return listed.app ? Unread::NoWindow : Unread::OffBus;
  };
  if (!listed.app) return std::unexpected(unfound());
  const auto wanted = named(title);
  std::optional<Page> agreed;
  for (const auto& [element, accessible] : listed.windows) {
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
    const Document document = read_document(w, *address);
    // A window met after the person left a page: until its document was
    // looked for through once, the field's address is all that is known.
    if (document.state == Document::State::Unread && !w.document.through) {
      return std::unexpected(Unread::NoDocument);
    }
    Page shown = page(w, *address, accessible, document);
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
  if (!agreed) return std::unexpected(unfound());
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
  if (w.last && w.last->site == site) {
    if (std::ranges::find(w.titles, title) == w.titles.end()) {
      if (w.titles.size() >= MOST_TITLES) w.titles.erase(w.titles.begin());
      w.titles.push_back(title);
    }
  } else {
    if (w.last && w.last->site) {
      std::erase_if(w.left, [&](const Left& l) { return l.site == *w.last->site; });
      w.left.push_back({.site = *w.last->site,
                        .titles = std::move(w.titles),
                        .first_title = title,
                        .left_ns = system_.mono_ns(),
                        .document = std::move(w.last_document),
                        .gone_ns = std::nullopt});
    }
    // The reading that saw the new address may have been under the old
    // page's title: it is kept with the new site too, which only holds a
    // page longer when that one is left in turn.
    w.titles = {title};
    w.last_document = nullptr;
  }
  w.last = LastRead{site, std::move(title)};
}

Sites::Document Sites::read_document(Window& w, const std::optional<std::string>& site) {
  // A document that went, or whose tab was put away, is looked for again, once.
  for (int tries = 0; tries < 2; ++tries) {
    if (!w.document.found) w.document.found = find(w, Kind::Document);
    const ax::Element& found = w.document.found;
    if (!found) return {};
    // A document slow to answer is still the one found: unread this time.
    const AxValue listed = system_.ax_attribute(w.document.parent, "AXChildren");
    if (ax::late(listed)) return {};
    const auto* children = std::get_if<std::vector<ax::Element>>(&listed);
    if (children == nullptr ||
        std::ranges::none_of(*children, [&](const ax::Element& e) { return e && system_.ax_same(e, found); })) {
      w.document.found = nullptr;  // taken out: the page has another document
      continue;
    }
    const AxValue address = system_.ax_attribute(found, "AXURL");
    if (ax::late(address)) return {};
    if (const auto* text = std::get_if<std::string>(&address)) {
      const AxValue hidden = system_.ax_attribute(found, "AXHidden");
      if (ax::late(hidden)) return {};
      if (hidden != AxValue{true}) {
        Document out{Document::State::Named, found, tracker_core::sites::site_from_address(*text)};
        if (out.site == site) w.last_document = found;
        return out;
      }
    } else if (const AxValue role = system_.ax_attribute(found, "AXRole"); ax::late(role)) {
      return {};
    } else if (is_shown_document(found, text_of(role))) {
      // Without an address only the element tells one page from the next.
      w.last_document = found;
      return {Document::State::Unnamed, found, std::nullopt};
    }
    w.document.found = nullptr;
  }
  return {};
}

Sites::Page Sites::page(Window& w, const std::optional<std::string>& site, const std::optional<std::string>& title,
                        const Document& document) {
  // The address names the next page as soon as the person pressed Return,
  // long before the browser draws it: the page left stays on screen while
  // the window's document is still the old one, however long that takes,
  // and a moment after (a browser keeps the old page drawn until the new
  // one paints its first frame). Where the document can't be read, the
  // window's title stands in for it: the old page is still there while the
  // title is one it had, or the one the window had when the new address was
  // first read (the old page's title may have settled only then), the latter
  // for a bounded time since the new page may have brought it.
  using tracker_core::checked::sat_sub;
  const std::int64_t now = system_.mono_ns();
  std::erase_if(w.left, [&](Left& l) {
    bool still;
    if (document.state == Document::State::Named) {
      still = document.site == l.site;
    } else if (document.state == Document::State::Unnamed && l.document) {
      still = system_.ax_same(document.element, l.document);
    } else {
      still = std::ranges::find(l.titles, title) != l.titles.end() ||
              (title == l.first_title && sat_sub(now, l.left_ns) < LOADING_HOLD_NS);
    }
    if (still) {
      l.gone_ns.reset();
      return false;
    }
    if (!l.gone_ns) l.gone_ns = now;
    return sat_sub(now, *l.gone_ns) >= REPAINT_NS;
  });
  Page out{site, {}};
  // The document's own site is drawn whatever the field says.
  if (document.state == Document::State::Named && document.site && document.site != site) {
    out.leaving.push_back(*document.site);
  }
  for (auto it = w.left.rbegin(); it != w.left.rend(); ++it) {
    if (it->site != site && std::ranges::find(out.leaving, it->site) == out.leaving.end()) {
      out.leaving.push_back(it->site);
    }
  }
  return out;
}

Sites::Address Sites::read(Window& w) {
  // A field that stopped answering as one is looked for again, once.
  for (int tries = 0; tries < 2; ++tries) {
    ax::Element& field = w.field.found;
    if (!field) field = find(w, Kind::Field);
    if (!field) return std::unexpected(searched_out(w.field) ? Unread::NoField : Unread::Searching);
    // The person is typing an address: what the field holds is not a page yet.
    if (ax::flag(system_, field, "AXFocused")) return std::unexpected(Unread::Typing);
    const AxValue value = system_.ax_attribute(field, "AXValue");
    if (const auto* text = std::get_if<std::string>(&value)) return tracker_core::sites::site_from_address(*text);
    // A browser slow to answer, as on a busy machine, still has its field:
    // it is asked again next time, not looked for anew.
    if (ax::late(value)) return std::unexpected(Unread::NoAnswer);
    const AxValue role = system_.ax_attribute(field, "AXRole");
    if (ax::late(role) || is_field(field, text_of(role))) return std::unexpected(Unread::NoAnswer);
    field = nullptr;  // gone: the browser rebuilt that part of its window
  }
  return std::unexpected(Unread::Searching);  // looked for again at the next reading
}

bool Sites::searched_out(const Finder& f) {
  return !f.search && f.fruitless > 0 && (FIRST_PAUSE_S << (f.fruitless - 1)) >= PAUSE_S;
}

bool Sites::is_field(const ax::Element& element, const std::optional<std::string>& role) {
  return (role == "AXComboBox" || role == "AXTextField") && sites::is_address_bar(system_, element);
}

bool Sites::is_shown_document(const ax::Element& element, const std::optional<std::string>& role) {
  return role == "AXWebArea" && !ax::flag(system_, element, "AXHidden");
}

ax::Element Sites::follow(const ax::Element& window, const std::vector<std::uint32_t>& path, Kind kind,
                          ax::Element& parent) {
  ax::Element node = window;
  for (const std::uint32_t index : path) {
    auto children = ax::children(system_, node);
    if (index >= children.size()) return nullptr;
    parent = std::move(node);
    node = std::move(children[index]);
  }
  const auto role = ax::text(system_, node, "AXRole");
  const bool wanted = kind == Kind::Field ? is_field(node, role) : is_shown_document(node, role);
  return wanted ? node : nullptr;
}

ax::Element Sites::find(Window& w, Kind kind) {
  using tracker_core::checked::sat_sub;
  Finder& f = kind == Kind::Field ? w.field : w.document;
  const std::int64_t began = system_.mono_ns();
  if (!f.search) {
    if (began < f.rest_until_ns) return nullptr;
    if (const auto known = paths_.find({w.pid, kind}); known != paths_.end()) {
      if (ax::Element found = follow(w.element, known->second, kind, f.parent)) {
        f.fruitless = 0;
        f.through = true;
        return found;
      }
    }
    Search& fresh = f.search.emplace();
    auto children = ax::children(system_, w.element);
    for (std::uint32_t i = 0; i < children.size(); ++i) fresh.level.push_back({std::move(children[i]), {i}, w.element});
  }

  // Breadth first: the address field sits near the top of the window, the
  // page's own fields far below it; the page itself is a few levels down.
  Search& s = *f.search;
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
    const bool wanted =
        kind == Kind::Field ? is_field(pending.element, role) : is_shown_document(pending.element, role);
    if (wanted) {
      if (paths_.size() >= 2 * MOST_WINDOWS && !paths_.contains({w.pid, kind})) paths_.clear();
      paths_[{w.pid, kind}] = std::move(pending.path);
      f.parent = std::move(pending.parent);
      f.through = true;
      f.search.reset();
      f.fruitless = 0;
      return std::move(pending.element);
    }
    // The page: its fields are never the browser's, and a page within it
    // (a frame) is not the one the window shows.
    if (role == "AXWebArea") continue;
    auto children = ax::children(system_, pending.element);
    for (std::uint32_t i = 0; i < children.size(); ++i) {
      auto path = pending.path;
      path.push_back(i);
      s.next.push_back({std::move(children[i]), std::move(path), pending.element});
    }
  }

  // Searched through without finding it.
  f.through = true;
  f.search.reset();
  f.fruitless = std::min(f.fruitless + 1, 16);
  const std::int64_t pause_s = std::min(FIRST_PAUSE_S << (f.fruitless - 1), PAUSE_S);
  f.rest_until_ns = tracker_core::checked::sat_add(system_.mono_ns(), pause_s * 1'000'000'000);
  return nullptr;
}

}  // namespace tracker_macos::mac_impl
