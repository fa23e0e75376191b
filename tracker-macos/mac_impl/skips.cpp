#include "tracker-macos/mac_impl/skips.h"

#include <mutex>

#include "tracker-core/log.h"

namespace tracker_macos::mac_impl::skips {
namespace {

constexpr std::string_view LOG_TARGET = "tracker_macos::mac_impl::capture";

struct Row {
  std::string_view words;
  std::string_view key;
};
constexpr std::array<Row, CAUSES> ROWS{{
    {"the desktop doesn't tell where its windows are", "windowsUnplaced"},
    {"a private window appeared or moved while it was taken", "privateWindowMoved"},
    {"the desktop's accessibility switch doesn't answer", "accessibilitySwitch"},
    {"a browser window can't be read on the accessibility bus", "accessibilityBus"},
    {"a browser window has no address field to read (an installed web app or developer tools)", "noAddressField"},
    {"a browser's address field doesn't answer", "addressField"},
    {"an address is being typed in a browser window", "typing"},
    {"a notification may be on screen", "notification"},
}};

std::mutex mutex;
Tally state;
bool told = false;  // the present stretch was logged as one that stopped screenshots

}  // namespace

std::string_view words(Cause cause) { return ROWS[static_cast<std::size_t>(cause)].words; }
std::string_view key(Cause cause) { return ROWS[static_cast<std::size_t>(cause)].key; }

void skipped(Cause cause, std::int64_t mono_ns) {
  std::optional<std::string> notice;
  {
    std::lock_guard lock(mutex);
    ++state.counts[static_cast<std::size_t>(cause)];
    state.last = cause;
    if (!state.first_ns) state.first_ns = mono_ns;
    notice = stopped(state, mono_ns);
    if (notice && told) notice.reset();
    if (notice) told = true;
  }
  tracker_core::log::info(LOG_TARGET, "Screenshot skipped: " + std::string(words(cause)));
  if (notice) tracker_core::log::warn(LOG_TARGET, *notice);
}

void taken(std::int64_t) {
  std::lock_guard lock(mutex);
  state.last.reset();
  state.first_ns.reset();
  told = false;
}

Tally tally() {
  std::lock_guard lock(mutex);
  return state;
}

std::optional<std::string> stopped(const Tally& tally, std::int64_t now_ns) {
  if (!tally.last || !tally.first_ns) return std::nullopt;
  const std::int64_t ns = now_ns - *tally.first_ns;
  if (ns < STOPPED_NS) return std::nullopt;
  const std::int64_t minutes = ns / (60LL * 1'000'000'000);
  return "No screenshots for " + std::to_string(minutes) + " minutes: " + std::string(words(*tally.last));
}

void reset() {
  std::lock_guard lock(mutex);
  state = Tally{};
  told = false;
}

}  // namespace tracker_macos::mac_impl::skips
