#include "tracker-core/agent_logs/copilot_cli.h"

#include <algorithm>
#include <memory>
#include <span>

#include "tracker-core/checked.h"
#include "tracker-core/unicode.h"

namespace tracker_core::agent_logs::copilot_cli {

using checked::sat_add;
using checked::sat_sub;

namespace {

constexpr auto METRIC_USAGE =
    positional_keys("inputTokens", "cacheReadTokens", "cacheWriteTokens", "outputTokens", "reasoningTokens");
constexpr auto METRIC = positional_keys("usage");
constexpr auto DATA = positional_keys("messageId", "model", "outputTokens", "modelMetrics", "toolRequests",
                                      "parentToolCallId", "errorType", "currentModel");
constexpr auto ENTRY = positional_keys("type", "timestamp", "data");

bool reports_limit(std::string_view error_type) {
  const std::string lower = unicode::ascii_lower(error_type);
  const std::string_view l = lower;
  return l.find("rate") != l.npos || l.find("quota") != l.npos || l.find("limit") != l.npos;
}

Tokens minus(const Tokens& a, const Tokens& b) {
  return Tokens{sat_sub(a.input, b.input),           sat_sub(a.output, b.output),
                sat_sub(a.cache_read, b.cache_read), sat_sub(a.cache_write, b.cache_write),
                sat_sub(a.cache_write_1h, b.cache_write_1h), sat_sub(a.reasoning, b.reasoning)};
}

}  // namespace

bool read_value(ScanValue v, MetricUsage& u) {
  return read_record(v, METRIC_USAGE, u.input_tokens, u.cache_read_tokens, u.cache_write_tokens, u.output_tokens,
                     u.reasoning_tokens);
}

bool read_value(ScanValue v, Metric& m) { return read_record(v, METRIC, m.usage); }

bool read_value(ScanValue v, ModelMetrics& out) {
  out.metrics.clear();
  if (!v.is_object()) return false;
  for (const auto member : v.members()) {
    Metric metric;
    // A metric written as null has no usage.
    if (!member.value.is_null() && !read_value(member.value, metric)) return false;
    out.metrics.emplace_back(member.key, std::move(metric));
  }
  return true;
}

bool read_value(ScanValue v, Length& out) {
  out.value = 0;
  if (v.is_null()) return true;
  if (!v.is_array()) return false;
  for ([[maybe_unused]] const ScanValue item : v.items()) ++out.value;
  return true;
}

bool read_value(ScanValue v, Data& d) {
  return read_record(v, DATA, d.message_id, d.model, d.output_tokens, d.model_metrics, d.tool_requests,
                     d.parent_tool_call_id, d.error_type, d.current_model);
}

bool read_value(ScanValue v, Entry& e) { return read_record(v, ENTRY, e.type, e.timestamp, e.data); }

std::optional<std::string_view> prepared_model(std::string_view name) {
  std::string_view n = unicode::trim(name);
  constexpr std::string_view INTERNAL = "-1m-internal";
  constexpr std::string_view MILLION = "-1m";
  if (n.ends_with(INTERNAL)) n.remove_suffix(INTERNAL.size());
  else if (n.ends_with(MILLION)) n.remove_suffix(MILLION.size());
  return model_id(n);
}

void Session::shutdown(Data& data, LineFacts& facts) {
  const std::optional<std::string_view> current =
      data.current_model ? prepared_model(*data.current_model) : std::nullopt;

  // In the order of their names, those written alike in the order written.
  // A shutdown names a few models: sorted in place by insertion, which
  // needs no room of its own.
  std::span<std::pair<std::string_view, Metric>> named;
  if (data.model_metrics) {
    named = data.model_metrics->metrics;
    const auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
    constexpr std::size_t FEW = 16;
    if (named.size() > FEW) std::stable_sort(named.begin(), named.end(), by_name);
    for (std::size_t i = 1; i < named.size() && named.size() <= FEW; ++i)
      for (std::size_t j = i; j > 0 && by_name(named[j], named[j - 1]); --j) std::swap(named[j], named[j - 1]);
  }

  Totals totals;
  for (const auto& [metric_name, metric] : named) {
    if (!metric.usage) continue;
    std::optional<std::string_view> name = prepared_model(metric_name);
    if (!name) continue;
    // The "auto" model stands for whichever model the session ran last.
    if (*name == "auto" && current) name = current;
    const MetricUsage& u = *metric.usage;
    Tokens& t = totals[std::string(*name)];
    const std::uint64_t read = u.cache_read_tokens.value_or(0);
    const std::uint64_t write = u.cache_write_tokens.value_or(0);
    const std::uint64_t output = u.output_tokens.value_or(0);
    if (u.input_tokens) t.input = sat_add(t.input, sat_sub(sat_sub(*u.input_tokens, read), write));
    t.output = sat_add(t.output, output);
    t.cache_read = sat_add(t.cache_read, read);
    t.cache_write = sat_add(t.cache_write, write);
    if (u.reasoning_tokens) t.reasoning = sat_add(t.reasoning, std::min(*u.reasoning_tokens, output));
  }

  if (baseline) {
    for (const auto& [name, now] : totals) {
      const auto before = baseline->find(name);
      Tokens grown = minus(now, before == baseline->end() ? Tokens{} : before->second);
      // Replies already counted their output since the last shutdown.
      if (replies_counted) {
        grown.output = 0;
        grown.reasoning = 0;
      }
      if (grown.is_zero()) continue;
      Usage usage;
      usage.model = name;
      usage.tokens = grown;
      facts.usages.push_back(std::move(usage));
    }
  }
  baseline = std::move(totals);
  shut_down = true;
  replies_counted = false;
}

std::optional<LineFacts> Session::read(std::string_view line) { return read_entry(line_parser().scan(line)); }
std::optional<LineFacts> Session::read(const std::string& line) { return read_entry(line_parser().scan(line)); }
std::optional<LineFacts> Session::read(PaddedLine line) { return read_entry(line_parser().scan(line)); }

std::optional<LineFacts> Session::read_entry(std::optional<ScanValue> line) {
  Entry e;
  if (!line || !read_field(*line, e) || !e.type.text) return std::nullopt;
  const std::string_view type = *e.type.text;
  Data* data = e.data ? &*e.data : nullptr;

  LineFacts facts;
  facts.time = e.timestamp ? time_of(*e.timestamp) : std::nullopt;
  if (data && data->model)
    if (const auto m = model_id(*data->model)) facts.model = std::string(*m);
  facts.side = data && data->parent_tool_call_id.value;

  if (type == "user.message") {
    facts.sign = Sign::Prompt;
    facts.prompt_from = PromptFrom::Typed;
  } else if (type == "abort" || type == "session.abort") {
    facts.sign = Sign::Interrupted;
  } else if (type == "assistant.message") {
    const bool calls_tools = data && data->tool_requests.value > 0;
    facts.sign = calls_tools ? Sign::ToolCall : Sign::Reply;
  } else if (type == "tool.execution_start") {
    facts.sign = Sign::ToolCall;
  } else if (type == "tool.execution_complete") {
    facts.sign = Sign::ToolResult;
  } else {
    facts.sign = Sign::Aside;
  }

  if (type == "session.error") {
    facts.limit = data && data->error_type.text && reports_limit(*data->error_type.text);
  } else if (type == "session.start") {
    baseline.emplace();
    shut_down = false;
    replies_counted = false;
  } else if (type == "session.resume") {
    if (!shut_down) baseline.reset();
  } else if (type == "assistant.message") {
    if (data && data->output_tokens.value_or(0) != 0) {
      Usage usage;
      usage.model = facts.model;
      if (data->message_id)
        if (const auto id = id_of(*data->message_id)) usage.key = std::string(*id);
      usage.tokens.output = *data->output_tokens;
      facts.usages.push_back(std::move(usage));
      replies_counted = true;
    }
  } else if (type == "session.shutdown") {
    if (data) shutdown(*data, facts);
  }
  return facts;
}

}  // namespace tracker_core::agent_logs::copilot_cli
