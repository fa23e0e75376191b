#include "tracker-macos/mac_impl/sites.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "tracker-core/checked.h"
#include "tracker-core/log.h"
#include "tracker-core/sites.h"
#include "tracker-core/unicode.h"

namespace tracker_macos::mac_impl {
namespace sites {

std::atomic<bool> ASKED{false};

namespace {

constexpr std::array<std::string_view, 2> FIELD_IDS{"urlbar-input", "WEB_BROWSER_ADDRESS_AND_SEARCH_FIELD"};
// Chromium's address field gives no id; its class is the same in every
// language, its description only in English.
constexpr std::string_view FIELD_CLASS = "OmniboxViewViews";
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
  if (ax::text(system, element, "AXClassName") == FIELD_CLASS) return true;
  return ax::text(system, element, "AXDescription") == FIELD_DESCRIPTION;
}

namespace {

// Longer titles are compared whole only: the loose comparison is for
// titles as people read them.
constexpr std::size_t MOST_COMPARED = 512;

bool word_like(char32_t ch) { return tracker_core::unicode::is_alphanumeric(ch); }

// Whether the text holds a letter or a digit.
bool has_word(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto d = tracker_core::unicode::decode(text, at);
    if (word_like(d.ch)) return true;
    at += d.len;
  }
  return false;
}

// Whether the text begins, after white space, with a mark rather than a
// word: a dash, a colon, a comma, a quote, a bracket.
bool begins_with_mark(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto d = tracker_core::unicode::decode(text, at);
    if (!tracker_core::unicode::is_white_space(d.ch)) return !word_like(d.ch);
    at += d.len;
  }
  return false;
}

}  // namespace

// The browser's name for its window wraps the page's title as its screen
// title does ("<page> - Chromium"), and may say more after the page's title
// (what the front tab does: "<page> - Audio playing - Chromium") and after
// the whole ("(Incognito)"), in the browser's language and with its
// punctuation: "Seite – Audiowiedergabe - Chromium", "Página: reproducción
// de audio - Chromium", "„„Puslapis“ – garso įrašo paleidimas“ – „Chromium“".
// So neither words nor marks are known, only the shape: the screen title,
// cut in two, is found in the name in order, before its first part nothing
// but marks, between the parts a mark and words, after them nothing or a
// mark first.
bool may_be(const std::optional<std::string>& accessible, const std::optional<std::string>& shown) {
  if (!accessible || !shown) return !accessible && !shown;
  const std::string_view a = *accessible;
  const std::string_view t = *shown;
  if (a == t) return true;
  if (t.empty() || a.size() <= t.size() || a.size() > MOST_COMPARED) return false;
  // Where the name's first word starts: the page's title starts there or before.
  std::size_t first_word = 0;
  while (first_word < a.size()) {
    const auto d = tracker_core::unicode::decode(a, first_word);
    if (word_like(d.ch)) break;
    first_word += d.len;
  }
  for (std::size_t cut = t.size(); cut > 0; --cut) {
    const std::string_view page = t.substr(0, cut);
    const std::string_view ending = t.substr(cut);
    const std::size_t ends = a.rfind(ending);
    if (ends == std::string_view::npos) continue;
    for (std::size_t at = 0; at <= first_word && at + page.size() <= ends; ++at) {
      if (a.substr(at, page.size()) != page) continue;
      const std::size_t after = at + page.size();
      const std::string_view between = a.substr(after, ends - after);
      const std::string_view mark = a.substr(ends + ending.size());
      const bool said = between.empty() || (begins_with_mark(between) && has_word(between));
      const bool marked = mark.empty() || begins_with_mark(mark);
      if (said && marked && !(between.empty() && mark.empty())) return true;
    }
  }
  return false;
}

namespace {

// Pairs screen windows with accessible windows along the edges given, as
// many as can be (augmenting paths; a browser has few windows).
class Matching {
 public:
  Matching(const std::vector<std::vector<std::size_t>>& edges, std::size_t accessible)
      : edges_(edges), screen_of_(accessible), accessible_of_(edges.size()) {
    for (std::size_t i = 0; i < edges_.size(); ++i) {
      std::vector<bool> seen(screen_of_.size());
      augment(i, seen);
    }
  }

  // The screen windows some largest pairing leaves without an accessible
  // window: those left out, and those whose accessible window one left out
  // could take instead.
  std::vector<bool> short_of_windows() const {
    std::vector<bool> out(edges_.size());
    std::vector<std::size_t> queue;
    for (std::size_t i = 0; i < edges_.size(); ++i) {
      if (!accessible_of_[i]) {
        out[i] = true;
        queue.push_back(i);
      }
    }
    while (!queue.empty()) {
      const std::size_t i = queue.back();
      queue.pop_back();
      for (const std::size_t j : edges_[i]) {
        const auto other = screen_of_[j];
        if (other && !out[*other]) {
          out[*other] = true;
          queue.push_back(*other);
        }
      }
    }
    return out;
  }

 private:
  bool augment(std::size_t i, std::vector<bool>& seen) {
    for (const std::size_t j : edges_[i]) {
      if (seen[j]) continue;
      seen[j] = true;
      if (!screen_of_[j] || augment(*screen_of_[j], seen)) {
        screen_of_[j] = i;
        accessible_of_[i] = j;
        return true;
      }
    }
    return false;
  }

  const std::vector<std::vector<std::size_t>>& edges_;
  std::vector<std::optional<std::size_t>> screen_of_;
  std::vector<std::optional<std::size_t>> accessible_of_;
};

}  // namespace

Pairing pair_windows(const std::vector<OnScreen>& shown, const std::vector<std::optional<std::string>>& accessible,
                     bool some_unnamed, const std::vector<std::vector<std::string>>& named_before) {
  const std::size_t n = shown.size();
  const std::size_t m = accessible.size();
  // Of one name, and of a name (now or a moment ago) that may be the title.
  std::vector<std::vector<bool>> same(n, std::vector<bool>(m)), loose(n, std::vector<bool>(m));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < m; ++j) {
      same[i][j] = accessible[j] == shown[i].title;
      loose[i][j] = same[i][j] || may_be(accessible[j], shown[i].title);
      if (j < named_before.size()) {
        for (const std::string& before : named_before[j]) loose[i][j] = loose[i][j] || may_be(before, shown[i].title);
      }
    }
  }
  // A screen window's one accessible window of its very name, which no
  // other screen window has.
  std::vector<std::optional<std::size_t>> twin(n);
  std::vector<bool> taken(m);
  for (std::size_t i = 0; i < n; ++i) {
    std::optional<std::size_t> only;
    std::size_t count = 0;
    for (std::size_t j = 0; j < m; ++j) {
      if (same[i][j]) {
        only = j;
        ++count;
      }
    }
    if (count != 1 || std::ranges::count(shown, shown[i].title, &OnScreen::title) != 1) continue;
    twin[i] = only;
    taken[*only] = true;
  }
  // Accessible windows that may be no screen window: renamed before their
  // screen window was, or not on screen at all. A browser window always has
  // a name: one without is a bubble or a pop-up of the browser's own.
  std::vector<std::size_t> strays;
  for (std::size_t j = 0; j < m; ++j) {
    if (!accessible[j]) continue;
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) any = any || loose[i][j];
    if (!any) strays.push_back(j);
  }
  // The other screen windows' own accessible windows: those that may be
  // them and are no screen window's twin.
  std::vector<std::vector<std::size_t>> own(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (twin[i]) continue;
    for (std::size_t j = 0; j < m; ++j) {
      if (loose[i][j] && !taken[j]) own[i].push_back(j);
    }
  }
  const std::vector<bool> short_of = Matching(own, m).short_of_windows();

  Pairing out;
  out.candidates.resize(n);
  out.unsure.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::size_t>& c = out.candidates[i];
    for (std::size_t j = 0; j < m; ++j) {
      // A twin elsewhere may still be this window while titles change: it
      // is read with the others, except beside this window's own twin.
      if (loose[i][j] && (!twin[i] || j == *twin[i] || !taken[j])) c.push_back(j);
    }
    if (twin[i]) continue;
    if (!shown[i].floating) {
      c.insert(c.end(), strays.begin(), strays.end());
      std::ranges::sort(c);
    }
    out.unsure[i] = some_unnamed || short_of[i];
  }
  return out;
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

void Sites::Look::on_screen(Pid pid, std::vector<sites::OnScreen> windows) {
  for (auto& w : windows) w.title = named(std::move(w.title));
  sites_.look_->on_screen[pid] = std::move(windows);
}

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
  remember(pid, l);
  return l;
}

void Sites::remember(Pid pid, const Listing& listed) {
  using tracker_core::checked::sat_sub;
  const std::int64_t now = system_.mono_ns();
  std::erase_if(names_, [now](const Named& n) { return sat_sub(now, n.seen_ns) > RENAMED_NS; });
  for (const auto& [element, name] : listed.windows) {
    if (!name) continue;
    const auto known = std::ranges::find_if(names_, [&](const Named& n) {
      return n.pid == pid && n.name == *name && system_.ax_same(n.element, element);
    });
    if (known != names_.end()) {
      known->seen_ns = now;
      continue;
    }
    if (names_.size() >= MOST_NAMES) names_.erase(std::ranges::min_element(names_, {}, &Named::seen_ns));
    names_.push_back({pid, element, *name, now});
  }
}

std::vector<std::string> Sites::named_before(Pid pid, const ax::Element& element,
                                             const std::optional<std::string>& now) {
  std::vector<std::string> out;
  for (const Named& n : names_) {
    if (n.pid == pid && n.name != now && system_.ax_same(n.element, element)) out.push_back(n.name);
  }
  return out;
}

Sites::Shown Sites::window_site(Pid pid, const std::optional<std::string>& title, bool floating) {
  const sites::OnScreen wanted{named(title), floating};
  if (!look_) {
    const Listing l = list(pid);
    return window_site(pid, wanted, l, {});
  }
  // Within a look each browser is asked for its windows once, and each
  // window once, however many windows on screen name it.
  const auto key = std::pair{pid, wanted};
  if (const auto it = look_->shown.find(key); it != look_->shown.end()) return it->second;
  auto listed = look_->listed.find(pid);
  if (listed == look_->listed.end()) listed = look_->listed.emplace(pid, list(pid)).first;
  const auto screen = look_->on_screen.find(pid);
  Shown shown = window_site(pid, wanted, listed->second,
                            screen != look_->on_screen.end() ? screen->second : std::vector<sites::OnScreen>{});
  look_->shown.emplace(key, shown);
  return shown;
}

Sites::Shown Sites::window_site(Pid pid, const sites::OnScreen& wanted, const Listing& listed,
                                std::vector<sites::OnScreen> on_screen) {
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
  auto at = std::ranges::find(on_screen, wanted);
  if (at == on_screen.end()) at = on_screen.insert(on_screen.end(), wanted);
  std::vector<std::optional<std::string>> names;
  std::vector<std::vector<std::string>> before;
  for (const auto& [element, accessible] : listed.windows) {
    names.push_back(accessible);
    before.push_back(named_before(pid, element, accessible));
  }
  const sites::Pairing pairing = sites::pair_windows(on_screen, names, listed.late, before);
  const auto i = static_cast<std::size_t>(at - on_screen.begin());
  // A window whose name didn't come may be the one: its page isn't known.
  if (pairing.unsure[i]) return std::unexpected(unfound());
  std::optional<Page> agreed;
  for (const std::size_t j : pairing.candidates[i]) {
    const auto& [element, accessible] = listed.windows[j];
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
    // The screen's window may be any of them, so it is judged by the sites
    // of all, and by its title when any has none.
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
