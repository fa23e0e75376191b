#include "tracker-macos/mac_impl/sites.h"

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

}  // namespace

std::optional<std::string> Sites::site(Pid pid) {
  using tracker_core::checked::sat_sub;
  if (!system_.permission_allowed(Permission::Accessibility)) {
    if (!sites::ASKED.exchange(true)) {
      system_.request_permission(Permission::Accessibility);
      tracker_core::log::warn(LOG_TARGET, "Accessibility isn't allowed: no website names until the person allows it");
    }
    last_.reset();
    return std::nullopt;
  }

  const ax::Element app = system_.ax_application(pid);
  if (!app) return std::nullopt;
  system_.ax_set_timeout(app, MESSAGING_TIMEOUT_S);
  ax::Element window = ax::element(system_, app, "AXFocusedWindow");
  if (!window) return std::nullopt;

  ax::Element field;
  if (last_ && last_->pid == pid && system_.ax_same(last_->window, window)) {
    if (!last_->field && sat_sub(system_.mono_ns(), last_->ended_ns) / 1'000'000'000 < PAUSE_S) return std::nullopt;
    field = last_->field;
  }
  if (!field) {
    field = find_field(window);
    last_ = Search{system_.mono_ns(), std::move(window), field, pid};
    if (!field) return std::nullopt;
  }

  // The person is typing an address: what the field holds is not a page yet.
  if (ax::flag(system_, field, "AXFocused")) return std::nullopt;
  const auto value = ax::text(system_, field, "AXValue");
  if (!value) return std::nullopt;
  return tracker_core::sites::site_from_address(*value);
}

ax::Element Sites::find_field(const ax::Element& window) {
  using tracker_core::checked::sat_sub;
  const std::int64_t began = system_.mono_ns();
  std::size_t seen = 0;
  // Breadth first: the address field sits near the top of the window, the
  // page's own fields far below it.
  std::vector<ax::Element> level = ax::children(system_, window);
  for (int depth = 1; !level.empty() && depth <= MOST_LEVELS; ++depth) {
    std::vector<ax::Element> next;
    for (const ax::Element& element : level) {
      if (++seen > MOST_ELEMENTS || sat_sub(system_.mono_ns(), began) > MOST_SEARCH_NS) return nullptr;
      const auto role = ax::text(system_, element, "AXRole");
      if ((role == "AXComboBox" || role == "AXTextField") && sites::is_address_bar(system_, element)) return element;
      if (role == "AXWebArea") continue;  // the page: its fields are never the browser's
      auto children = ax::children(system_, element);
      next.insert(next.end(), std::make_move_iterator(children.begin()), std::make_move_iterator(children.end()));
    }
    level = std::move(next);
  }
  return nullptr;
}

}  // namespace tracker_macos::mac_impl
