#pragma once
// Programs that keep working while the person waits on them (renders,
// exports, long queries), from a list compiled into the program.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracker-core/json_fwd.h"

namespace tracker_core {

struct WorksAloneRule {
  std::string id;
  std::string name;
  std::vector<std::string> programs;  // lower-case Windows file names
  std::vector<std::string> mac;       // lower-case Mac executable names; empty: not made for the Mac

  friend bool operator==(const WorksAloneRule&, const WorksAloneRule&) = default;
};

bool read_json(json::Value v, WorksAloneRule& out, std::string& err);

namespace works_alone {

// Reads a tool document ({"tools": [...]}); an empty list when it does not read.
std::vector<WorksAloneRule> parse(std::string_view document);

// The compiled-in tools, read once on first use and shared by all threads.
const std::vector<WorksAloneRule>& tools();

// The id of the first tool that lists the program name (compared in ASCII
// lower case, Windows and Mac names alike), or none.
std::optional<std::string_view> works_alone_of(std::string_view name);

}  // namespace works_alone
}  // namespace tracker_core
