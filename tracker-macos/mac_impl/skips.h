#pragma once
// Why screenshots were not taken: each due screenshot that came to nothing
// is logged with its cause and counted for the status; a stretch without
// screenshots long enough to matter is told to the person in words of their
// own. A stretch runs from the last screenshot (or from the start of work)
// and counts only the time screenshots were wanted. The record is shared by
// the tracker, which takes the screenshots and knows when they are wanted,
// and the status, which reads it.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tracker_macos::mac_impl::skips {

enum class Cause {
  Unplaced,      // the desktop doesn't say where its windows are
  Moved,         // a private window appeared or moved during the capture
  Changed,       // a window's page or title changed during the capture, to one that may be private
  Switch,        // the accessibility switch didn't answer
  Bus,           // the accessibility bus, or a browser on it, didn't answer
  OffBus,        // a browser isn't on the accessibility bus
  Unlisted,      // a browser window isn't among its browser's windows on the accessibility bus
  NoField,       // a browser window without an address field to read
  Field,         // an address field didn't answer
  Typing,        // an address is being typed in a window never read before
  Notification,  // a notification may be on screen where it can't be placed
  FieldSearch,   // a browser window's address field is still looked for
  PageSearch,    // a browser window's page is still looked for
  Overview,      // the desktop shows a view of its own instead of the windows
  NotAllowed,    // the screen may not be recorded
  NoPicture,     // the capture gave no picture
  Unsaved,       // the picture couldn't be encoded
};
inline constexpr std::size_t CAUSES = 17;

// After this long without a screenshot while screenshots were wanted, with
// a due one skipped since, the person is told.
inline constexpr std::int64_t STOPPED_NS = 10LL * 60 * 1'000'000'000;

// The cause in the log's and the person's words.
std::string_view words(Cause cause);
// The cause's key in the status.
std::string_view key(Cause cause);
// A capture that gave nothing, rather than a screen whose private parts
// could not be told: the same every time, so logged once per stretch.
bool failed_capture(Cause cause);

struct Tally {
  std::array<std::uint64_t, CAUSES> counts{};  // since the record was made, by cause
  std::optional<Cause> last;                   // the latest skip's cause, while no screenshot followed it
  // How long screenshots were wanted since the last screenshot (or the
  // start of work), up to `since_ns`, and since when that clock runs (none
  // while it is stopped).
  std::int64_t wanted_ns = 0;
  std::optional<std::int64_t> since_ns;

  // How long the stretch has lasted by `now_ns` (monotonic).
  std::int64_t lasted_ns(std::int64_t now_ns) const;
};

// "No screenshots for 12 minutes: ..." once a stretch lasted STOPPED_NS;
// none otherwise.
std::optional<std::string> stopped(const Tally& tally, std::int64_t now_ns);

class Record {
 public:
  // A due screenshot was not taken; logged at info level with its cause,
  // and `warning`, the failure's own words if it has any, at warning level
  // with that line.
  void skipped(Cause cause, std::int64_t now_ns, std::string_view warning = {});
  // A screenshot was taken: the stretch ends and the next one counts from
  // here.
  void taken(std::int64_t now_ns);
  // Whether screenshots are wanted now (work open, the person at it, a rate
  // set): a stretch lasts only while they are. Tells a stretch that has
  // just lasted STOPPED_NS.
  void wanted(bool wanted, std::int64_t now_ns);
  // Work ended: a stretch ends with it.
  void work_ended();
  Tally tally() const;

 private:
  void end_stretch();  // with the mutex held
  // The warning of a stretch that lasted STOPPED_NS, once; with the mutex
  // held.
  std::optional<std::string> tell(std::int64_t now_ns);

  mutable std::mutex mutex_;
  Tally state_;
  bool told_ = false;                 // the present stretch was logged as one that stopped screenshots
  std::bitset<CAUSES> logged_;        // failed captures logged in the present stretch
};

}  // namespace tracker_macos::mac_impl::skips
