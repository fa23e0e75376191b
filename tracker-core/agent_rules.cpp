#include "tracker-core/agent_rules.h"

#include <algorithm>

#include "tracker-core/data/embedded.h"
#include "tracker-core/json.h"
#include "tracker-core/unicode.h"

namespace tracker_core {
namespace {

struct Document {
  std::vector<AgentRule> agents;
};

bool read_json(json::Value v, Document& out, std::string& err) {
  json::Reader r(v);
  r.required("agents", out.agents);
  if (!r.ok()) err = r.error();
  return r.ok();
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool matches(const ProgramRule& rule, Os os, std::string_view lower, std::string_view file) {
  bool name_ok = false;
  if (rule.file) {
    name_ok = file == *rule.file;
  } else if (rule.prefix) {
    name_ok = file.starts_with(*rule.prefix) &&
              (os == Os::Mac || (file.ends_with(".exe") && unicode::char_count(file) > 3));
  } else {
    // Neither name test: the folder texts alone decide, and there must be some.
    name_ok = !rule.in.empty();
  }
  if (!name_ok) return false;
  return std::ranges::all_of(rule.in, [&](const std::string& s) { return contains(lower, s); }) &&
         std::ranges::none_of(rule.not_in, [&](const std::string& s) { return contains(lower, s); });
}

}  // namespace

bool read_json(json::Value v, ProgramRule& out, std::string& err) {
  json::Reader r(v);
  r.optional("file", out.file).optional("prefix", out.prefix).optional("in", out.in).optional("notIn", out.not_in);
  if (!r.ok()) err = r.error();
  return r.ok();
}

bool read_json(json::Value v, MacRule& out, std::string& err) {
  json::Reader r(v);
  r.optional("programs", out.programs).optional("history", out.history).optional("ignoreChildren", out.ignore_children);
  if (!r.ok()) err = r.error();
  return r.ok();
}

bool read_json(json::Value v, AgentRule& out, std::string& err) {
  json::Reader r(v);
  r.required("id", out.id)
      .required("name", out.name)
      .required("programs", out.programs)
      .optional("history", out.history)
      .optional("children", out.children)
      .optional("ignoreChildren", out.ignore_children)
      .optional("mac", out.mac)
      .optional("logOnly", out.log_only);
  if (!r.ok()) err = r.error();
  return r.ok();
}

bool AgentRule::ignores_child_on(Os os, std::string_view file_name) const {
  const auto& list = os == Os::Mac ? mac.ignore_children : ignore_children;
  return std::ranges::find(list, file_name) != list.end();
}

namespace agent_rules {

std::vector<AgentRule> parse(std::string_view document) {
  auto doc = json::parse<Document>(document);
  return doc ? std::move(doc->agents) : std::vector<AgentRule>{};
}

const std::vector<AgentRule>& agent_rules() {
  static const std::vector<AgentRule> rules = parse(data::agent_rules_json());
  return rules;
}

const AgentRule* agent_of_on(Os os, std::optional<std::string_view> path) {
  if (!path) return nullptr;
  const std::string lower = unicode::lower(*path);
  const auto cut = lower.find_last_of("\\/");
  const std::string_view file = cut == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(cut + 1);
  for (const AgentRule& rule : agent_rules()) {
    for (const ProgramRule& program : rule.programs_on(os)) {
      if (matches(program, os, lower, file)) return &rule;
    }
  }
  return nullptr;
}

std::optional<std::string_view> agent_name(std::string_view id) {
  for (const AgentRule& rule : agent_rules()) {
    if (rule.id == id) return rule.name;
  }
  return std::nullopt;
}

}  // namespace agent_rules
}  // namespace tracker_core
