#pragma once
// When a sync asks the service for a full answer rather than a light one:
// on the first pass, when the last full answer is 5 minutes old, and at once
// when something asks for it (a change of work, sign-out, "sync now", a
// window gaining the focus a minute after the last full answer, a light
// answer whose set-up marker changed, a pass that wanted one and got none).
// And always on a device's first sync: the service answers a device it has
// never answered only in full.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tracker-core/clock.h"

namespace quorvane_lib::state {

class FullAnswer {
 public:
  static constexpr std::int64_t LAPSE_MS = 300'000;
  static constexpr std::int64_t FOCUS_MS = 60'000;

  // Times are the clock's wall time, without the server's offset.
  explicit FullAnswer(const tracker_core::Clock& clock);
  FullAnswer();  // on the system's wall clock

  // The next pass asks for a full answer.
  void ask() { asked_.store(true); }
  // Whether this pass asks for one; clears the wish.
  bool take();
  // Asks unless a full answer came less than a minute ago; says whether it
  // asked.
  bool ask_on_focus();
  // A light answer's set-up marker: asks when it differs from the one of the
  // last full answer (neither being none); says whether it asked.
  bool ask_if_changed(const std::optional<std::string>& setup);
  // A full answer was applied, with its set-up marker.
  void came_with(const std::optional<std::string>& setup);

  // Whether the service has not yet answered a sync under this device
  // token (a new sign-in's, or the first since start), so the request must
  // ask for a full answer whatever the rule above says.
  bool first_for(std::string_view device_token);
  // A sync under this device token was answered.
  void answered(std::string_view device_token);

 private:
  const tracker_core::Clock& clock_;
  std::atomic<bool> asked_{true};  // the first pass asks
  std::mutex last_full_mutex_;
  std::optional<std::int64_t> last_full_ms_;
  std::mutex setup_mutex_;
  std::optional<std::string> setup_;
  // Only a digest of the token that was last answered: the token itself
  // stays with the keyring.
  using Digest = std::array<unsigned char, 32>;
  std::mutex device_mutex_;
  std::optional<Digest> answered_device_;

  static Digest digest(std::string_view device_token);
};

}  // namespace quorvane_lib::state
