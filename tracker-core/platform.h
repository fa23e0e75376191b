#pragma once
// What the engine needs from the desktop, and the records that cross that
// boundary. The tracker thread owns the one implementation and takes one
// Sample per tick through Platform::sample.

#include <cstdint>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tracker_core {
struct PrivateNames;
}

namespace tracker_core::platform {

// A front program.
struct Foreground {
  std::string app;
  std::optional<std::string> site;  // host of the page shown, web browsers only
  bool game = false;

  friend bool operator==(const Foreground&, const Foreground&) = default;
};

struct ForegroundHash {
  std::size_t operator()(const Foreground& f) const noexcept;
};

// One 8 ms bin of pointer movement.
struct Move {
  std::int64_t time_us = 0;  // wall-clock microseconds at the end of the bin
  std::int32_t dx = 0;
  std::int32_t dy = 0;

  friend bool operator==(const Move&, const Move&) = default;
};

// Input of one source during one tick. Each "seconds" list holds epoch ms
// floored to a whole second, with no second twice in a row.
struct InputKinds {
  std::vector<std::int64_t> seconds;
  std::vector<std::int64_t> key_seconds;
  std::vector<Move> moves;  // the person's only, oldest first
  std::uint32_t pointer_moves = 0;
  std::uint32_t pointer_actions = 0;
  std::uint32_t key_downs = 0;
  std::uint32_t key_ups = 0;

  friend bool operator==(const InputKinds&, const InputKinds&) = default;
};

struct InputDetail {
  InputKinds person;   // the machine's own keyboard and pointer
  InputKinds program;  // posted by other programs
  std::vector<std::int64_t> unseen_seconds;      // input the event monitor could not see
  std::vector<std::int64_t> unseen_key_seconds;  // keys hidden by secure text entry

  friend bool operator==(const InputDetail&, const InputDetail&) = default;
};

// A program that records or plays audio. With a name: a known call program;
// without: a web browser or the system's web-content process.
struct MicUser {
  std::optional<std::string> name;

  friend bool operator==(const MicUser&, const MicUser&) = default;
};

struct KnownPrograms {
  std::vector<std::string> automation;  // sorted, each once
  bool assists_input = false;
  bool accessibility_tool = false;

  friend bool operator==(const KnownPrograms&, const KnownPrograms&) = default;
};

struct MachineSigns {
  std::optional<std::string> front_tool;
  std::vector<std::string> busy_tools;

  friend bool operator==(const MachineSigns&, const MachineSigns&) = default;
};

struct Screenshot {
  std::vector<std::uint8_t> jpeg;
  std::vector<std::string> hidden;  // the private names hidden in it
};

// One coding agent's signs at a moment.
struct AgentSignal {
  std::string id;         // the agent rule id
  bool running = false;   // a program of the agent runs
  bool progress = false;  // its history folders changed or its child shows work
  bool child = false;     // it started a child program

  friend bool operator==(const AgentSignal&, const AgentSignal&) = default;
};

// One reading of the machine per tick. The fields after `elsewhere` are
// completed by the tracker tick, not by Platform::sample.
struct Sample {
  std::int64_t now_ms = 0;
  std::optional<InputDetail> input;  // none while the monitor is off
  bool locked_or_screen_off = false;
  std::uint64_t idle_seconds = 0;
  std::optional<Foreground> foreground;  // none while locked or off
  bool locked = false;                   // read only while locked or off
  std::vector<MicUser> microphone_users;
  std::vector<MicUser> audio_players;
  std::optional<Foreground> elsewhere;  // none while locked or off

  std::vector<std::string> agents;
  std::optional<std::string> waiting_agent;
  bool agent_remote = false;
  std::vector<std::string> machine_waits;
  std::vector<std::string> automation_programs;
  bool assists_input = false;
  bool accessibility_tool = false;
};

class Platform {
 public:
  virtual ~Platform() = default;

  virtual std::optional<Foreground> foreground() = 0;
  virtual std::optional<Screenshot> screenshot(const PrivateNames& private_names) = 0;
  virtual void watch_input(bool on, bool detailed) = 0;
  virtual std::uint64_t idle_seconds() = 0;
  // Drains what the input monitor gathered since the previous call.
  virtual std::optional<InputDetail> input_detail(std::int64_t now_ms) = 0;
  virtual void watch_agents(bool on) = 0;
  virtual std::vector<AgentSignal> agent_signals() = 0;
  virtual std::vector<MicUser> audio_players() = 0;
  virtual MachineSigns machine_signs() = 0;
  virtual KnownPrograms known_programs() = 0;
  virtual std::vector<std::string> working_agents(std::int64_t now_ms) = 0;
  virtual std::vector<MicUser> microphone_users() = 0;
  virtual bool is_locked_or_screen_off() = 0;
  virtual std::optional<Foreground> elsewhere() = 0;
  virtual bool is_locked() = 0;

  // One reading. The order of the calls matters: input_detail drains the
  // monitor, and the lock test decides which later calls are made.
  Sample sample(std::int64_t now_ms);
};

}  // namespace tracker_core::platform
