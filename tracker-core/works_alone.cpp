#include "tracker-core/works_alone.h"

#include <algorithm>

#include "tracker-core/data/embedded.h"
#include "tracker-core/json.h"

namespace tracker_core {
namespace {

struct Document {
  std::vector<WorksAloneRule> tools;
};

bool read_json(json::Value v, Document& out, std::string& err) {
  json::Reader r(v);
  r.required("tools", out.tools);
  if (!r.ok()) err = r.error();
  return r.ok();
}

}  // namespace

bool read_json(json::Value v, WorksAloneRule& out, std::string& err) {
  json::Reader r(v);
  r.required("id", out.id).required("name", out.name).required("programs", out.programs).optional("mac", out.mac);
  if (!r.ok()) err = r.error();
  return r.ok();
}

namespace works_alone {

std::vector<WorksAloneRule> parse(std::string_view document) {
  auto doc = json::parse<Document>(document);
  return doc ? std::move(doc->tools) : std::vector<WorksAloneRule>{};
}

const std::vector<WorksAloneRule>& tools() {
  static const std::vector<WorksAloneRule> list = parse(data::works_alone_json());
  return list;
}

std::optional<std::string_view> works_alone_of(std::string_view name) {
  std::string lower(name);
  std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  for (const WorksAloneRule& tool : tools()) {
    if (std::ranges::find(tool.programs, lower) != tool.programs.end() ||
        std::ranges::find(tool.mac, lower) != tool.mac.end()) {
      return tool.id;
    }
  }
  return std::nullopt;
}

}  // namespace works_alone
}  // namespace tracker_core
