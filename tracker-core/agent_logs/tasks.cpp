#include "tracker-core/agent_logs/tasks.h"

#include <algorithm>

#include "tracker-core/checked.h"
#include "tracker-core/file.h"
#include "tracker-core/unicode.h"

namespace tracker_core::agent_logs::tasks {

namespace fs = std::filesystem;

namespace {

constexpr auto MODEL_INFO_KEYS = keys(alias("modelId", "id"));
constexpr auto ROW_KEYS = keys("ts", "say", "text", "modelInfo");
constexpr auto COUNTS_KEYS =
    keys("tokensIn", "tokensOut", "cacheReads", "cacheWrites", "apiProtocol", "inferenceProvider");
constexpr auto MODEL_USE_KEYS = keys("ts", "model_id");
constexpr auto METADATA_KEYS = keys("model_usage");
constexpr auto SDK_METRICS_KEYS = keys("inputTokens", "outputTokens", "cacheReadTokens", "cacheWriteTokens");
constexpr auto SDK_MESSAGE_KEYS = keys("id", "ts", "role", "modelInfo", "metrics");
constexpr auto SDK_SESSION_KEYS = keys("sessionId", "messages");

// The whole file, with room after it for the parser's padding; none when it
// cannot be read or holds more than MAX_FILE_BYTES. A link or anything but a
// regular file is refused, and a FIFO cannot block the open.
std::optional<std::string> read_file(const fs::path& path) {
  auto fd = file::open_read(path);
  if (!fd) return std::nullopt;
  const auto st = file::status(*fd);
  if (!st || st->type != file::Type::File || st->size > MAX_FILE_BYTES) return std::nullopt;
  // Fails when the file grew past the limit while being read.
  auto content = file::read_all(*fd, MAX_FILE_BYTES, static_cast<std::size_t>(st->size) + LINE_PADDING);
  if (!content) return std::nullopt;
  if (content->capacity() - content->size() < LINE_PADDING) content->reserve(content->size() + LINE_PADDING);
  return std::move(*content);
}

std::uint64_t count(const Num& n) { return positive_count(n.value); }

std::optional<std::string> accepted_model(const std::optional<ModelInfo>& info) {
  if (!info || !info->model_id) return std::nullopt;
  return model_id(*info->model_id).transform([](std::string_view s) { return std::string(s); });
}

std::string_view agent_word(LogFormat format) {
  switch (format) {
    case LogFormat::RooCode: return "roo";
    case LogFormat::KiloCode: return "kilo";
    default: return "cline";
  }
}

LineFacts facts_of(std::optional<std::int64_t> time, std::optional<std::string> model, std::string key,
                   const Tokens& tokens) {
  LineFacts facts;
  facts.time = time;
  facts.model = model;
  facts.usages.push_back(Usage{std::move(model), std::move(key), std::nullopt, tokens});
  return facts;
}

// ---- Cline command-line sessions ----

std::vector<LineFacts> read_session(const std::string& content) {
  std::vector<LineFacts> out;
  LineParser parser;
  auto v = parser.scan(content);
  SdkSession session;
  if (!v || !read_field(*v, session) || !session.session_id) return out;
  const auto session_id = id_of(*session.session_id);
  if (!session_id) return out;

  for (std::size_t i = 0; i < session.messages.size(); ++i) {
    const SdkMessage& m = session.messages[i];
    if (!m.role.is("assistant") || !m.metrics) continue;
    Tokens t;
    const std::uint64_t input = count(m.metrics->input_tokens);
    t.output = count(m.metrics->output_tokens);
    t.cache_read = count(m.metrics->cache_read_tokens);
    t.cache_write = count(m.metrics->cache_write_tokens);
    t.input = checked::sat_sub(checked::sat_sub(input, t.cache_read), t.cache_write);
    if (t.is_zero()) continue;
    const std::optional<std::string_view> id = m.id ? id_of(*m.id) : std::nullopt;
    const std::string message_key = id ? std::string(*id) : std::to_string(i);
    out.push_back(facts_of(m.ts.ms, accepted_model(m.model_info),
                           "cline-cli:" + std::string(*session_id) + ":" + message_key, t));
  }
  return out;
}

// ---- Task message lists ----

struct HistoryEntry {
  std::int64_t ms = 0;
  std::string model;
};

// The models a Cline task used over its life, by time.
std::vector<HistoryEntry> model_history(const fs::path& folder) {
  std::vector<HistoryEntry> history;
  const auto content = read_file(folder / "task_metadata.json");
  if (!content) return history;
  LineParser parser;
  auto v = parser.scan(*content);
  Metadata metadata;
  if (!v || !read_field(*v, metadata)) return history;
  for (const ModelUse& use : metadata.model_usage) {
    if (!use.model_id) continue;
    if (auto m = model_id(*use.model_id)) history.push_back(HistoryEntry{use.ts.ms.value_or(0), std::string(*m)});
  }
  std::stable_sort(history.begin(), history.end(),
                   [](const HistoryEntry& a, const HistoryEntry& b) { return a.ms < b.ms; });
  return history;
}

// The model of the last entry at or before the instant, else the first one.
std::optional<std::string> model_at(const std::vector<HistoryEntry>& history, std::int64_t ms) {
  if (history.empty()) return std::nullopt;
  auto after = std::upper_bound(history.begin(), history.end(), ms,
                                [](std::int64_t t, const HistoryEntry& e) { return t < e.ms; });
  if (after == history.begin()) return history.front().model;
  return std::prev(after)->model;
}

// Whether "tokensIn" includes the cached tokens: newer Roo Code and Kilo Code
// rows, and rows of an OpenAI-style protocol, count them inside.
bool cache_in_input(LogFormat format, std::int64_t ts, const Counts& c) {
  if (format == LogFormat::Cline) return false;
  if (ts > CACHE_IN_INPUT_AFTER_MS) return true;
  if (!c.api_protocol.text) return false;
  std::string_view protocol = unicode::trim(*c.api_protocol.text);
  if (const auto slash = protocol.rfind('/'); slash != std::string_view::npos) protocol.remove_prefix(slash + 1);
  return unicode::equals_ascii_ignoring_case(protocol, "openai");
}

std::vector<LineFacts> read_task(LogFormat format, const fs::path& path, const std::string& content) {
  std::vector<LineFacts> out;
  const std::string task = path.parent_path().filename().string();
  const auto task_id = id_of(task);
  if (!task_id) return out;
  const std::vector<HistoryEntry> history =
      format == LogFormat::Cline ? model_history(path.parent_path()) : std::vector<HistoryEntry>{};

  LineParser parser;
  auto v = parser.scan(content);
  std::vector<Row> rows;
  if (!v || !v->is_array() || !read_field(*v, rows)) return out;

  const std::string_view word = agent_word(format);
  for (const Row& row : rows) {
    const bool counted = row.say.is("api_req_started") || (format == LogFormat::Cline && row.say.is("subagent_usage"));
    if (!counted || !row.ts.ms || !row.text) continue;
    // The thread's parser: the file's own holds the rows.
    auto inner = line_parser().scan(*row.text);
    Counts c;
    if (!inner || !read_field(*inner, c)) continue;

    const std::int64_t ts = *row.ts.ms;
    Tokens t;
    const std::uint64_t tokens_in = count(c.tokens_in);
    t.output = count(c.tokens_out);
    t.cache_read = count(c.cache_reads);
    t.cache_write = count(c.cache_writes);
    t.input = cache_in_input(format, ts, c) ? checked::sat_sub(checked::sat_sub(tokens_in, t.cache_read), t.cache_write)
                                            : tokens_in;
    if (t.is_zero()) continue;

    std::optional<std::string> model = accepted_model(row.model_info);
    if (!model) {
      if (format == LogFormat::Cline) model = model_at(history, ts);
      else if (format == LogFormat::KiloCode && c.inference_provider) model = label("provider", *c.inference_provider);
      else if (format == LogFormat::RooCode && c.api_protocol.text) model = label("protocol", *c.api_protocol.text);
    }
    std::string key = std::string(word) + ":" + std::string(*task_id) + ":" + std::to_string(ts) + ":" +
                      std::string(*row.say.text);
    out.push_back(facts_of(ts, std::move(model), std::move(key), t));
  }
  return out;
}

}  // namespace

bool read_value(ScanValue v, Ts& out) {
  out.ms.reset();
  if (v.is_number()) {
    double ms = 0;
    read_field(v, ms);
    out.ms = checked::clamp_float<std::int64_t>(ms);
  } else if (v.is_string()) {
    const std::string_view s = v.text();
    if (s.size() <= TS_TEXT_MAX_BYTES) out.ms = time_of(s);
  }
  return true;
}

bool read_value(ScanValue v, ModelInfo& out) { return read_record(v, MODEL_INFO_KEYS, out.model_id); }

bool read_value(ScanValue v, Row& out) { return read_record(v, ROW_KEYS, out.ts, out.say, out.text, out.model_info); }

bool read_value(ScanValue v, Counts& out) {
  return read_record(v, COUNTS_KEYS, out.tokens_in, out.tokens_out, out.cache_reads, out.cache_writes,
                     out.api_protocol, out.inference_provider);
}

bool read_value(ScanValue v, ModelUse& out) { return read_record(v, MODEL_USE_KEYS, out.ts, out.model_id); }

bool read_value(ScanValue v, Metadata& out) { return read_record(v, METADATA_KEYS, out.model_usage); }

bool read_value(ScanValue v, SdkMetrics& out) {
  return read_record(v, SDK_METRICS_KEYS, out.input_tokens, out.output_tokens, out.cache_read_tokens,
                     out.cache_write_tokens);
}

bool read_value(ScanValue v, SdkMessage& out) {
  return read_record(v, SDK_MESSAGE_KEYS, out.id, out.ts, out.role, out.model_info, out.metrics);
}

bool read_value(ScanValue v, SdkSession& out) { return read_record(v, SDK_SESSION_KEYS, out.session_id, out.messages); }

std::vector<LineFacts> read(LogFormat format, const fs::path& path) {
  const auto content = read_file(path);
  if (!content) return {};
  const std::string name = unicode::ascii_lower(path.filename().native());
  if (name.ends_with(".messages.json")) return read_session(*content);
  return read_task(format, path, *content);
}

std::optional<std::string> label(std::string_view prefix, std::string_view value) {
  const std::string_view trimmed = unicode::trim(value);
  std::string cleaned;
  cleaned.reserve(trimmed.size());
  for (char c : trimmed) {
    // One "-" per character that is not kept; continuation bytes of a
    // multi-byte character add nothing more.
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    c = unicode::ascii_lower(c);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    cleaned += kept ? c : '-';
  }
  const auto first = cleaned.find_first_not_of('-');
  if (first == std::string::npos) return std::nullopt;
  const auto last = cleaned.find_last_not_of('-');
  std::string out = std::string(prefix) + ":" + cleaned.substr(first, last - first + 1);
  if (!model_id(out)) return std::nullopt;
  return out;
}

}  // namespace tracker_core::agent_logs::tasks
