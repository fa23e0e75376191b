#pragma once
// A scriptable Platform for tests: set the answers, read back the calls.

#include <string>
#include <vector>

#include "tracker-core/platform.h"

namespace tracker_core::testing {

class FakePlatform : public platform::Platform {
 public:
  // Answers.
  std::optional<platform::Foreground> front;
  std::optional<platform::Screenshot> picture;
  std::uint64_t idle = 0;
  bool input_on = true;
  platform::InputDetail pending_input;  // drained by input_detail
  std::vector<platform::AgentSignal> signals;
  std::vector<platform::MicUser> players;
  std::vector<platform::MicUser> mic_users;
  platform::MachineSigns signs;
  platform::KnownPrograms known;
  std::vector<std::string> working;
  bool locked_or_off = false;
  bool locked = false;
  std::optional<platform::Foreground> other_display;

  // Calls, by operation name, in the order made.
  std::vector<std::string> calls;
  bool watching_input = false;
  bool watching_detailed = false;
  bool watching_agents = false;

  std::optional<platform::Foreground> foreground() override {
    calls.push_back("foreground");
    return front;
  }
  std::optional<platform::Screenshot> screenshot(const PrivateNames&) override {
    calls.push_back("screenshot");
    return picture;
  }
  void watch_input(bool on, bool detailed) override {
    calls.push_back("watch_input");
    watching_input = on;
    watching_detailed = detailed;
  }
  std::uint64_t idle_seconds() override {
    calls.push_back("idle_seconds");
    return idle;
  }
  std::optional<platform::InputDetail> input_detail(std::int64_t) override {
    calls.push_back("input_detail");
    if (!input_on) return std::nullopt;
    platform::InputDetail out = std::move(pending_input);
    pending_input = {};
    return out;
  }
  void watch_agents(bool on) override {
    calls.push_back("watch_agents");
    watching_agents = on;
  }
  std::vector<platform::AgentSignal> agent_signals() override {
    calls.push_back("agent_signals");
    return signals;
  }
  std::vector<platform::MicUser> audio_players() override {
    calls.push_back("audio_players");
    return players;
  }
  platform::MachineSigns machine_signs() override {
    calls.push_back("machine_signs");
    return signs;
  }
  platform::KnownPrograms known_programs() override {
    calls.push_back("known_programs");
    return known;
  }
  std::vector<std::string> working_agents(std::int64_t) override {
    calls.push_back("working_agents");
    return working;
  }
  std::vector<platform::MicUser> microphone_users() override {
    calls.push_back("microphone_users");
    return mic_users;
  }
  bool is_locked_or_screen_off() override {
    calls.push_back("is_locked_or_screen_off");
    return locked_or_off;
  }
  std::optional<platform::Foreground> elsewhere() override {
    calls.push_back("elsewhere");
    return other_display;
  }
  bool is_locked() override {
    calls.push_back("is_locked");
    return locked;
  }
};

}  // namespace tracker_core::testing
