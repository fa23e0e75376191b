#pragma once
// The coding agents the tracker recognises, from a rule document compiled
// into the program: their programs on a Mac and on Windows, the history
// folders that show their progress, and which programs they start are signs
// of work.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracker-core/json_fwd.h"

namespace tracker_core {

// Which of a rule's two sets of programs and folders applies.
enum class Os { Windows, Mac };

// Recognises a program by its path.
struct ProgramRule {
  std::optional<std::string> file;    // exact lower-case file name
  std::optional<std::string> prefix;  // start of the file name
  std::vector<std::string> in;        // must all occur in the lower-cased path
  std::vector<std::string> not_in;    // none may occur in it

  friend bool operator==(const ProgramRule&, const ProgramRule&) = default;
};

struct MacRule {
  std::vector<ProgramRule> programs;
  std::vector<std::string> history;
  std::vector<std::string> ignore_children;

  friend bool operator==(const MacRule&, const MacRule&) = default;
};

struct AgentRule {
  std::string id;
  std::string name;
  std::vector<ProgramRule> programs;  // Windows
  std::vector<std::string> history;   // Windows; "~" and "%NAME%" are expanded by the watcher
  bool children = false;              // programs it starts are signs of work
  std::vector<std::string> ignore_children;  // Windows file names of its own helpers
  MacRule mac;
  bool log_only = false;  // told from its session log alone

  const std::vector<ProgramRule>& programs_on(Os os) const { return os == Os::Mac ? mac.programs : programs; }
  const std::vector<std::string>& history_on(Os os) const { return os == Os::Mac ? mac.history : history; }
  // True when a started program with this lower-cased file name is one of
  // the agent's own helpers, no sign of work.
  bool ignores_child_on(Os os, std::string_view file_name) const;

  friend bool operator==(const AgentRule&, const AgentRule&) = default;
};

bool read_json(json::Value v, ProgramRule& out, std::string& err);
bool read_json(json::Value v, MacRule& out, std::string& err);
bool read_json(json::Value v, AgentRule& out, std::string& err);

namespace agent_rules {

// Reads a rule document ({"agents": [...]}); an empty list when it does not read.
std::vector<AgentRule> parse(std::string_view document);

// The compiled-in rules, read once on first use and shared by all threads.
const std::vector<AgentRule>& agent_rules();

// The first rule one of whose programs on that system matches the path;
// null for none or an absent path. The result lives as long as the program.
const AgentRule* agent_of_on(Os os, std::optional<std::string_view> path);

// The name shown for an agent id, or none.
std::optional<std::string_view> agent_name(std::string_view id);

}  // namespace agent_rules
}  // namespace tracker_core
