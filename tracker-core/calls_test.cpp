#include "tracker-core/calls.h"

#include <gtest/gtest.h>

namespace tracker_core {
namespace {

using platform::MicUser;
using platform::Sample;

constexpr std::int64_t T = 1'700'000'000'000;
const MicUser kBrowser{std::nullopt};
MicUser named(std::string n) { return MicUser{std::move(n)}; }

Sample at(std::int64_t now, std::optional<std::string> site = std::nullopt, std::vector<MicUser> mics = {},
          std::vector<MicUser> players = {}) {
  Sample s;
  s.now_ms = now;
  if (site) s.foreground = platform::Foreground{"Browser", site, false};
  s.microphone_users = std::move(mics);
  s.audio_players = std::move(players);
  return s;
}

TEST(CallSites, MatchTheHostOrASubDomainOnly) {
  struct Case {
    std::string_view site;
    std::optional<std::string_view> service;
  } cases[] = {
      {"meet.google.com", "Google Meet"},
      {"x.meet.google.com", "Google Meet"},
      {"evilmeet.google.com", std::nullopt},
      {"google.com", std::nullopt},
      {"teams.microsoft.com", "Microsoft Teams"},
      {"teams.live.com", "Microsoft Teams"},
      {"us05web.zoom.us", "Zoom"},
      {"notzoom.us", std::nullopt},
      {"app.slack.com", "Slack"},
      {"slack.com", std::nullopt},
      {"company.webex.com", "Webex"},
      {"meet.jit.si", "Jitsi Meet"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(call_site_of(c.site), c.service) << c.site;
}

// Each case is a run of samples; the last one's answer is checked.
struct Script {
  const char* name;
  std::vector<Sample> samples;
  std::optional<std::string> want;
};

TEST(CallDetector, Table) {
  const Script scripts[] = {
      {"a named microphone user wins over everything",
       {at(T, "meet.google.com", {kBrowser, named("Zoom")}, {named("Slack")}),
        at(T + 20'000, "meet.google.com", {kBrowser, named("Zoom")}, {named("Slack")})},
       "Zoom"},
      {"a web call in front with a browser on the microphone", {at(T, "meet.google.com", {kBrowser})}, "Google Meet"},
      {"a browser on the microphone without a call site", {at(T, "example.com", {kBrowser})}, std::nullopt},
      {"a call site alone is no call", {at(T, "meet.google.com")}, std::nullopt},
      {"the site seen exactly 300 s before the microphone began",
       {at(T, "teams.live.com"), at(T + 300'000, "example.com", {kBrowser})},
       "Microsoft Teams"},
      {"the site seen more than 300 s before the microphone began",
       {at(T, "teams.live.com"), at(T + 300'001, "example.com", {kBrowser})},
       std::nullopt},
      {"the microphone use began within 300 s and lasts on",
       {at(T, "teams.live.com"), at(T + 200'000, "example.com", {kBrowser}),
        at(T + 900'000, "example.com", {kBrowser})},
       "Microsoft Teams"},
      {"a named player after 9 999 ms", {at(T, {}, {}, {named("Zoom")}), at(T + 9'999, {}, {}, {named("Zoom")})},
       std::nullopt},
      {"a named player after 10 000 ms", {at(T, {}, {}, {named("Zoom")}), at(T + 10'000, {}, {}, {named("Zoom")})},
       "Zoom"},
      {"a player that paused starts again",
       {at(T, {}, {}, {named("Zoom")}), at(T + 5'000), at(T + 15'000, {}, {}, {named("Zoom")})},
       std::nullopt},
      {"the first listed player that has played long enough",
       {at(T, {}, {}, {named("A")}), at(T + 5'000, {}, {}, {named("B"), named("A")}),
        at(T + 10'000, {}, {}, {named("B"), named("A"), named("B")})},
       "A"},
      {"a browser playing on a call site for 10 s",
       {at(T, "app.slack.com", {}, {kBrowser}), at(T + 10'000, "app.slack.com", {}, {kBrowser})},
       "Slack"},
      {"a browser playing on a call site for less than 10 s",
       {at(T, "app.slack.com", {}, {kBrowser}), at(T + 9'999, "app.slack.com", {}, {kBrowser})},
       std::nullopt},
      {"the browser stopped playing in between",
       {at(T, "app.slack.com", {}, {kBrowser}), at(T + 5'000, "app.slack.com"),
        at(T + 10'000, "app.slack.com", {}, {kBrowser})},
       std::nullopt},
      {"the last call site is kept while other sites are in front",
       {at(T, "meet.jit.si"), at(T + 5'000, "example.com"), at(T + 10'000, {}, {kBrowser})},
       "Jitsi Meet"},
      {"a later call site replaces the earlier one",
       {at(T, "meet.jit.si"), at(T + 5'000, "zoom.us"), at(T + 10'000, {}, {kBrowser})},
       "Zoom"},
  };
  for (const auto& s : scripts) {
    CallDetector d;
    std::optional<std::string> got;
    for (const Sample& sample : s.samples) got = d.call(sample);
    EXPECT_EQ(got, s.want) << s.name;
  }
}

}  // namespace
}  // namespace tracker_core
