#pragma once
// Names the call going on: a known call program using the microphone or
// playing audio, or a call web site in front while a browser uses the
// microphone or plays audio.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tracker-core/platform.h"

namespace tracker_core {

struct CallSite {
  std::string_view name;  // the service, as reported
  std::string_view host;
};

// The web hosts under which the call services run their calls in a browser.
std::span<const CallSite> call_sites();
// The service whose host the site equals or is a sub-domain of.
std::optional<std::string_view> call_site_of(std::string_view site);

class CallDetector {
 public:
  // A browser's audio must have played this long before it counts.
  static constexpr std::int64_t kPlayerMs = 10'000;
  // The call site must have been seen no earlier than this before a browser
  // began to use the microphone or play audio.
  static constexpr std::int64_t kSiteBeforeMs = 300'000;

  // Called every tick, also on breaks: it keeps its own timers.
  std::optional<std::string> call(const platform::Sample& sample);

 private:
  std::optional<std::int64_t> unnamed_mic_since_;
  std::optional<std::int64_t> unnamed_player_since_;
  std::vector<std::pair<std::string, std::int64_t>> named_players_;
  std::int64_t call_site_seen_ = 0;
  std::optional<std::string_view> call_site_name_;
};

}  // namespace tracker_core
