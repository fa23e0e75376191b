#include "tracker-macos/mac_impl/skips.h"

#include "tracker-core/checked.h"
#include "tracker-core/log.h"

namespace tracker_macos::mac_impl::skips {
namespace {

constexpr std::string_view LOG_TARGET = "tracker_macos::mac_impl::capture";

struct Row {
  std::string_view words;
  std::string_view key;
  bool failed_capture = false;
};
constexpr std::array<Row, CAUSES> ROWS{{
    {"the desktop doesn't tell where its windows are", "windowsUnplaced"},
    {"a private window appeared or moved while it was taken", "privateWindowMoved"},
    {"a window's page or title changed while it was taken, and it may show something private",
     "windowChangedToPrivate"},
    {"the desktop's accessibility switch doesn't answer", "accessibilitySwitch"},
    {"the accessibility bus doesn't answer", "accessibilityBus"},
    {"a browser isn't on the accessibility bus (one started before the accessibility switch was on must be "
     "restarted)",
     "browserOffBus"},
    {"a browser window isn't found among its browser's windows on the accessibility bus", "browserWindowNotFound"},
    {"a browser window has no address field to read (an installed web app or developer tools)", "noAddressField"},
    {"a browser's address field doesn't answer", "addressField"},
    {"an address is being typed in a browser window", "typing"},
    {"a notification may be on screen", "notification"},
    {"a browser window's address field is still being looked for", "addressFieldSearch"},
    {"the page a browser window shows is still being looked for", "pageSearch"},
    {"the desktop shows its overview instead of the windows", "desktopOverview"},
    {"the screen may not be recorded", "screenRecording", true},
    {"the screen capture gave no picture", "noPicture", true},
    {"the picture couldn't be saved as JPEG", "notSaved", true},
}};

}  // namespace

std::string_view words(Cause cause) { return ROWS[static_cast<std::size_t>(cause)].words; }
std::string_view key(Cause cause) { return ROWS[static_cast<std::size_t>(cause)].key; }
bool failed_capture(Cause cause) { return ROWS[static_cast<std::size_t>(cause)].failed_capture; }

std::int64_t Tally::lasted_ns(std::int64_t now_ns) const {
  using tracker_core::checked::sat_add;
  using tracker_core::checked::sat_sub;
  return since_ns ? sat_add(wanted_ns, std::max<std::int64_t>(0, sat_sub(now_ns, *since_ns))) : wanted_ns;
}

std::optional<std::string> stopped(const Tally& tally, std::int64_t now_ns) {
  if (!tally.last) return std::nullopt;
  const std::int64_t ns = tally.lasted_ns(now_ns);
  if (ns < STOPPED_NS) return std::nullopt;
  const std::int64_t minutes = ns / (60LL * 1'000'000'000);
  return "No screenshots for " + std::to_string(minutes) + " minutes: " + std::string(words(*tally.last));
}

void Record::skipped(Cause cause, std::int64_t now_ns, std::string_view warning) {
  const auto i = static_cast<std::size_t>(cause);
  std::optional<std::string> notice;
  bool said = true;
  {
    std::lock_guard lock(mutex_);
    ++state_.counts[i];
    // A skip means screenshots were wanted: the stretch's clock runs.
    if (!state_.since_ns) state_.since_ns = now_ns;
    state_.last = cause;
    notice = tell(now_ns);
    if (failed_capture(cause)) {
      said = !logged_[i];
      logged_[i] = true;
    }
  }
  if (said) {
    if (!warning.empty()) tracker_core::log::warn(LOG_TARGET, std::string(warning));
    tracker_core::log::info(LOG_TARGET, "Screenshot skipped: " + std::string(words(cause)));
  }
  if (notice) tracker_core::log::warn(LOG_TARGET, *notice);
}

void Record::taken(std::int64_t now_ns) {
  std::lock_guard lock(mutex_);
  const bool running = state_.since_ns.has_value();
  end_stretch();
  if (running) state_.since_ns = now_ns;
}

void Record::wanted(bool wanted, std::int64_t now_ns) {
  std::optional<std::string> notice;
  {
    std::lock_guard lock(mutex_);
    if (wanted && !state_.since_ns) {
      state_.since_ns = now_ns;
    } else if (!wanted && state_.since_ns) {
      state_.wanted_ns = state_.lasted_ns(now_ns);
      state_.since_ns.reset();
    }
    notice = tell(now_ns);
  }
  if (notice) tracker_core::log::warn(LOG_TARGET, *notice);
}

void Record::work_ended() {
  std::lock_guard lock(mutex_);
  end_stretch();
}

Tally Record::tally() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void Record::end_stretch() {
  state_.last.reset();
  state_.wanted_ns = 0;
  state_.since_ns.reset();
  told_ = false;
  logged_.reset();
}

std::optional<std::string> Record::tell(std::int64_t now_ns) {
  if (told_) return std::nullopt;
  std::optional<std::string> notice = stopped(state_, now_ns);
  told_ = notice.has_value();
  return notice;
}

}  // namespace tracker_macos::mac_impl::skips
