#include "tracker-core/calls.h"

#include <algorithm>
#include <array>

#include "tracker-core/checked.h"

namespace tracker_core {
namespace {

constexpr std::array kCallSites{
    CallSite{"Google Meet", "meet.google.com"},
    CallSite{"Microsoft Teams", "teams.microsoft.com"},
    CallSite{"Microsoft Teams", "teams.live.com"},
    CallSite{"Zoom", "zoom.us"},
    CallSite{"Slack", "app.slack.com"},
    CallSite{"Webex", "webex.com"},
    CallSite{"Jitsi Meet", "meet.jit.si"},
};

bool on_host(std::string_view site, std::string_view host) {
  if (site == host) return true;
  return site.size() > host.size() && site.ends_with(host) && site[site.size() - host.size() - 1] == '.';
}

}  // namespace

std::span<const CallSite> call_sites() { return kCallSites; }

std::optional<std::string_view> call_site_of(std::string_view site) {
  for (const CallSite& c : kCallSites) {
    if (on_host(site, c.host)) return c.name;
  }
  return std::nullopt;
}

std::optional<std::string> CallDetector::call(const platform::Sample& sample) {
  const std::int64_t now = sample.now_ms;
  const auto age = [now](std::int64_t since) { return checked::sat_sub(now, since); };

  if (sample.foreground && sample.foreground->site) {
    if (auto name = call_site_of(*sample.foreground->site)) {
      call_site_seen_ = now;
      call_site_name_ = name;
    }
  }

  const bool unnamed_mic = std::ranges::any_of(sample.microphone_users, [](const auto& u) { return !u.name; });
  unnamed_mic_since_ = unnamed_mic ? std::optional(unnamed_mic_since_.value_or(now)) : std::nullopt;

  bool unnamed_player = false;
  std::vector<std::pair<std::string, std::int64_t>> players;
  for (const platform::MicUser& p : sample.audio_players) {
    if (!p.name) {
      unnamed_player = true;
      unnamed_player_since_ = unnamed_player_since_.value_or(now);
      continue;
    }
    if (std::ranges::any_of(players, [&](const auto& e) { return e.first == *p.name; })) continue;
    auto before = std::ranges::find_if(named_players_, [&](const auto& e) { return e.first == *p.name; });
    players.emplace_back(*p.name, before != named_players_.end() ? before->second : now);
  }
  named_players_ = std::move(players);
  if (!unnamed_player) unnamed_player_since_.reset();

  for (const platform::MicUser& u : sample.microphone_users) {
    if (u.name) return *u.name;
  }
  if (call_site_name_ && unnamed_mic_since_ &&
      call_site_seen_ >= checked::sat_sub(*unnamed_mic_since_, kSiteBeforeMs)) {
    return std::string(*call_site_name_);
  }
  for (const auto& [name, since] : named_players_) {
    if (age(since) >= kPlayerMs) return name;
  }
  if (call_site_name_ && unnamed_player_since_ &&
      call_site_seen_ >= checked::sat_sub(*unnamed_player_since_, kSiteBeforeMs) &&
      age(*unnamed_player_since_) >= kPlayerMs) {
    return std::string(*call_site_name_);
  }
  return std::nullopt;
}

}  // namespace tracker_core
