#pragma once
// Codex rollout files: one JSON entry per line ("type", "timestamp",
// "payload"). Three things need state per file:
// - tokens arrive as running totals of the session, so each turn is counted
//   once and repeated or slightly out-of-order totals are ignored;
// - the tokens of compacting the conversation are logged apart and count only
//   when a "compacted" line names their response, unless a total already
//   covered them;
// - a forked or sub-agent session may begin with a copy of its parent's
//   history, which must not count again. Codex writes the copy right after
//   the child's own "session_meta", in one burst, with or without the
//   parent's "session_meta" at its head; newer forks only name their parent
//   and copy nothing. No single line marks where the copy ends, so a child's
//   opening is read as copied history while any of three things says so: a
//   line stamped before the child began, another session's "session_meta",
//   or a line written in the same burst as the copy. Copied lines track the
//   running total and the model but count no usage and give no sign: they
//   are history, not progress.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <set>

#include "tracker-core/agent_logs/agent_logs.h"
#include "tracker-core/agent_logs/line_record.h"

namespace tracker_core::agent_logs::codex {

// One usage object of the log, normalised.
struct CodexTokens {
  std::uint64_t input = 0;        // all input, cached included
  std::uint64_t cached = 0;       // at most input
  std::uint64_t cache_write = 0;  // at most input - cached
  std::uint64_t output = 0;       // reasoning included
  std::uint64_t reasoning = 0;    // at most output

  bool is_zero() const { return *this == CodexTokens{}; }
  // input + output, stopping at the largest value.
  std::uint64_t input_output() const;
  friend bool operator==(const CodexTokens&, const CodexTokens&) = default;
};

// The usage counted for c: the input without its cached and cache-write
// parts; the output keeps its reasoning share. Never carries an id.
Usage usage_of(const CodexTokens& c, std::optional<std::string> model, std::optional<std::string> key);

// ---- The line records. Texts view the parsed line. ----

// The "info" of a "token_count" event.
struct Info {
  std::optional<CodexTokens> total;  // "total_token_usage"
  std::optional<CodexTokens> last;   // "last_token_usage"
  std::optional<std::string_view> model;
};

struct Metadata {
  std::optional<std::string_view> model;
};

struct RateWindow {
  double used_percent = 0;  // absent: 0; null fails the line
};

struct RateLimits {
  std::optional<RateWindow> primary;
  std::optional<RateWindow> secondary;
};

struct ThreadSettings {
  // Present with a text (even one too long for a Kind) versus absent or null.
  std::optional<Kind> service_tier;
};

// Any JSON value other than null, kept to be looked into.
struct AnyValue {
  std::optional<Value> value;
};

struct Payload {
  Kind type;
  std::optional<std::string_view> model;
  std::optional<std::string_view> model_name;
  std::optional<Metadata> metadata;
  std::optional<Info> info;
  std::optional<RateLimits> rate_limits;
  std::optional<std::string_view> forked_from_id;
  AnyValue source;
  std::optional<ThreadSettings> thread_settings;
  std::optional<std::string_view> response_id;
  std::optional<CodexTokens> usage;
  std::optional<CodexTokens> thread_token_usage;
  std::optional<std::string_view> compaction_response_id;
  LooseNote message;
  // Any type: only a "session_meta" payload's text id is used.
  AnyValue id;
};

struct Entry {
  Kind type;
  std::optional<std::string_view> timestamp;
  std::optional<Payload> payload;
};

bool read_value(Value v, CodexTokens& out);
bool read_value(Value v, Info& out);
bool read_value(Value v, Metadata& out);
bool read_value(Value v, RateWindow& out);
bool read_value(Value v, RateLimits& out);
bool read_value(Value v, ThreadSettings& out);
bool read_value(Value v, AnyValue& out);
bool read_value(Value v, Payload& out);
bool read_value(Value v, Entry& out);

// What one "token_count" event adds.
struct Counted {
  CodexTokens counts;
  // None when the counts came from the last turn's usage alone.
  std::optional<std::string> key;
  friend bool operator==(const Counted&, const Counted&) = default;
};

// A kept "token_usage_record" not yet settled.
struct Pending {
  std::optional<CodexTokens> thread_total;
  std::optional<std::string> model;
  CodexTokens usage;
};

// The compaction records of one session, by response id.
class Compactions {
 public:
  // A "token_usage_record" for response r; its usage when r's compaction was
  // already named.
  std::optional<Usage> record(std::string_view r, Pending p);
  // A "compacted" line naming response r; the usage of the record kept for
  // it, once.
  std::optional<Usage> marked(std::string_view r);
  // A "token_count" event gave counts (and, from a total, the total T): the
  // last kept record is settled when the event showed the same usage.
  void settle(const CodexTokens& counts, const CodexTokens* total);

 private:
  std::optional<std::string> last_;
  std::set<std::string, std::less<>> marked_;
  std::map<std::string, Pending, std::less<>> pending_;
  std::set<std::string, std::less<>> counted_;
};

// The reader state of one rollout file.
class Session {
 public:
  // The facts of one line; none when the line is not an entry.
  std::optional<LineFacts> read(std::string_view line);
  // The same, parsing in place when the line has the parser's padding.
  std::optional<LineFacts> read(const std::string& line);
  // A line from the tail, read in place (see PaddedLine).
  std::optional<LineFacts> read(PaddedLine line);

  // Counts one "token_count" event: nothing, or the counts with their
  // running-total key. Keeps the session total up to date.
  std::optional<Counted> count(const Info& info);

  // The session's model as reported ("-fast" appended in fast mode).
  const std::optional<std::string>& model() const { return reported_model_; }

 private:
  // Where the reader is in the file.
  enum class Part : std::uint8_t {
    Own,      // the session's own lines
    Opening,  // a fork's or sub-agent's first lines, read as a copy of its
              // parent's history until the burst they were written in ends
    Copy,     // after another session's "session_meta": a copied history
  };

  std::optional<LineFacts> read_entry(std::optional<Value> line);
  // A "session_meta" line; whether it is the session's own (another
  // session's is part of a copied history).
  bool session_meta(const Payload& payload, std::optional<std::int64_t> t);
  void begin(const Payload& payload, std::optional<std::string_view> id, std::optional<std::int64_t> t);
  // Whether a line other than "session_meta" is the session's own, given its
  // moment.
  bool counts(std::optional<std::int64_t> t);
  // Whether a line at moment t, read while a copy may go on, is part of it
  // (its burst then goes on from t).
  bool copied(std::optional<std::int64_t> t);
  // Logs the first surprise about the file's shape; the rest stay quiet.
  void warn_once(std::string_view what);
  void token_count(const Payload& payload, bool counts, LineFacts& facts);
  void set_model(std::optional<std::string> model);
  void set_fast(bool fast);

  std::optional<CodexTokens> total_;
  std::optional<std::string> model_;
  std::optional<std::string> reported_model_;
  // The file's own session: its id and the id of the session it was forked
  // from or spawned by.
  std::optional<std::string> id_;
  std::optional<std::string> parent_id_;
  Compactions compactions_;
  // The moment of the file's own "session_meta": no line of the session's
  // own is older.
  std::optional<std::int64_t> born_at_;
  // The moment of the last line of the copy's burst (INT64_MIN while
  // unknown), and how long after it the burst may go on.
  std::int64_t copied_at_ = std::numeric_limits<std::int64_t>::min();
  std::int64_t copy_gap_ms_ = 0;
  Part part_ = Part::Own;
  bool begun_ = false;  // the file's own "session_meta" was read
  bool warned_ = false;
  bool fast_ = false;
  bool at_limit_ = false;
};

}  // namespace tracker_core::agent_logs::codex
