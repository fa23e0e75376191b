#pragma once
// Why screenshots were skipped: each skip is logged with its cause and
// counted, process-wide, for the status; a stretch of skips long enough to
// matter is told to the person in words of their own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tracker_macos::mac_impl::skips {

enum class Cause {
  Unplaced,      // the desktop doesn't say where its windows are
  Moved,         // a private window appeared or moved during the capture
  Switch,        // the accessibility switch didn't answer
  Bus,           // a browser window didn't answer on the accessibility bus
  NoField,       // a browser window without an address field to read
  Field,         // an address field didn't answer
  Typing,        // an address is being typed in a window never read before
  Notification,  // a notification may be on screen where it can't be placed
};
inline constexpr std::size_t CAUSES = 8;

// After this long without a screenshot, all of it skipped, the person is told.
inline constexpr std::int64_t STOPPED_NS = 10LL * 60 * 1'000'000'000;

// The cause in the log's and the person's words.
std::string_view words(Cause cause);
// The cause's key in the status.
std::string_view key(Cause cause);

// A due screenshot was skipped; logged at info level with its cause.
void skipped(Cause cause, std::int64_t mono_ns);
// A screenshot was taken.
void taken(std::int64_t mono_ns);

struct Tally {
  std::array<std::uint64_t, CAUSES> counts{};  // since the process started, by cause
  std::optional<Cause> last;                   // the latest skip's cause, while no screenshot followed it
  std::optional<std::int64_t> first_ns;        // the first skip since the last screenshot (monotonic)
};
Tally tally();

// "No screenshots for 12 minutes: ..." once skips went on for STOPPED_NS;
// none otherwise.
std::optional<std::string> stopped(const Tally& tally, std::int64_t now_ns);

// Forgets everything (tests).
void reset();

}  // namespace tracker_macos::mac_impl::skips
