#pragma once
// Codex rollout files: one JSON entry per line ("type", "timestamp",
// "payload"). Three things need state per file:
// - tokens arrive as running totals of the session, so each turn is counted
//   once and repeated or slightly out-of-order totals are ignored; the totals
//   are keyed by the rollout they belong to, so that two rollouts that happen
//   to reach the same totals both count;
// - the tokens of compacting the conversation are logged apart and count only
//   when a "compacted" line names their response, unless a total already
//   covered them;
// - a forked or sub-agent session may begin with a copy of its parent's
//   history, which must not count again. Codex writes the copy right after
//   the child's own "session_meta", with or without the parent's
//   "session_meta" at its head; newer forks only name their parent and copy
//   nothing. Where the copy ends is read from what the lines are before how
//   fast they came (a model may answer within milliseconds, a disk may pause
//   inside a copy), in this order:
//   - a child that says where its own lines start (their ordinals) is taken
//     at its word, and one that names its parent's history without copying
//     it copies nothing;
//   - what Codex writes at the end of a copy: a reference to the parent's
//     rollout, or the call output that tells a spawned agent its history was
//     forked;
//   - the parent's rollout as it stood when the child began: the copy is the
//     run of lines that repeat it, line by line, in order, and it ends where
//     Codex cuts a history: the child's own turn may repeat what the parent
//     did next, but it comes after the burst the copy was written in; and a
//     total the parent reached is never the child's;
//   - the copy's shape: a child made by a call of its parent's copies the
//     parent's turn that made the call, which is still open, and no history
//     opens a turn inside another (but where a copied child's own turns
//     began, after its own copy);
//   - the moments alone, turn by turn: a copy written anew is one burst, so a
//     copied turn begins within a second of the line before and is written
//     within a second (a clock's step back and forth within a second keeps
//     the burst); one that kept its parent's moments is older than the
//     child. A turn begun after a pause, or that took a second, is the
//     child's own from its start, prompt included, though a writer that
//     stalled inside a copied turn looks the same: the totals of turns told
//     by moments alone go on the copied session's, so that such a turn counts
//     at most once with the parent's own.
//   Copied lines track the running total and the model but count no usage
//   and give no sign: they are history, not progress.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <set>
#include <vector>

#include "tracker-core/agent_logs/agent_logs.h"
#include "tracker-core/agent_logs/files.h"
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
  std::optional<ScanValue> value;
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
  // Any type: only a user message's text is looked into.
  AnyValue message;
  // Any type: only a "session_meta" payload's text id is used.
  AnyValue id;
};

struct Entry {
  Kind type;
  std::optional<std::string_view> timestamp;
  std::optional<Payload> payload;
};

// What newer rollouts say of where a child's history comes from, read from a
// "session_meta" payload alone (other lines never pay for it). Any type; only
// a text, a whole number or an object is taken, so that no other value makes
// the line unreadable.
struct Lineage {
  AnyValue parent_thread_id;                // text: the session that spawned it
  AnyValue subagent_history_start_ordinal;  // whole number: its own lines' first ordinal
  AnyValue history_base;                    // object: the parent's history is referred to, not copied
  AnyValue forked_from_ordinal_exclusive;   // whole number: the same
};

// Lines are scanned (line_scan.h); counts may also be read from a parsed
// value.
bool read_value(ScanValue v, CodexTokens& out);
bool read_value(Value v, CodexTokens& out);
bool read_value(ScanValue v, Info& out);
bool read_value(ScanValue v, Metadata& out);
bool read_value(ScanValue v, RateWindow& out);
bool read_value(ScanValue v, RateLimits& out);
bool read_value(ScanValue v, ThreadSettings& out);
bool read_value(ScanValue v, AnyValue& out);
bool read_value(ScanValue v, Payload& out);
bool read_value(ScanValue v, Entry& out);
bool read_value(ScanValue v, Lineage& out);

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

// What a rollout line holds apart from its moment and place: its entry type
// and payload, hashed. A child's copy of its parent's line holds the same.
// The same of a parsed or a scanned line; a scanned line's payload is
// parsed with the given parser, which the caller keeps from line to line.
std::optional<std::uint64_t> content_of(Value line);
std::optional<std::uint64_t> content_of(ScanValue line, simdjson::dom::parser& parser);

// What a line is to a history's turns.
struct LineRole {
  // What opens a turn: each turn has one of each it has.
  enum Opens : std::uint8_t { CONTEXT = 1, START = 2 };
  bool begins_turn = false;  // a turn (and so a child's own lines) may begin with it
  std::uint8_t opens = 0;    // Opens
  bool ends_turn = false;
  bool ends_copy = false;  // what Codex writes at the end of a copy
  bool compacts = false;   // a compaction, after which a turn's context is restated
  bool opens_turn() const { return opens != 0; }
};

// The turns of a history as its lines come.
struct Turns {
  bool open = false;        // a turn began and did not end
  bool has_body = false;    // lines came after the ones it began with
  std::uint8_t opened = 0;  // the LineRole::Opens its first lines had
  bool after_compaction = false;

  // Whether the line begins a turn of its own (the lines a turn begins with
  // come together, and a compaction inside a turn restates its context);
  // notes the line.
  bool next(const LineRole& role);
  // Whether the line opens a turn inside one that is still open and went on.
  bool opens_inside(const LineRole& role) const;
};

// A rollout as a child's copy of it is compared with.
struct History {
  struct Line {
    std::uint64_t content;             // content_of
    std::optional<std::int64_t> at;    // its moment
    bool begins_turn = false;          // a turn of the history may begin with it
  };
  std::vector<Line> lines;
  // The running totals its "token_count" events reached (total and last
  // turn's usage), hashed: a child's line with the same copies one of them.
  std::vector<std::uint64_t> totals;
};
// What each line of a rollout file holds, in file order (unreadable lines
// left out); none when the file cannot be read or is past max_bytes. With
// until, only the lines up to the last one stamped at or before it.
inline constexpr std::uint64_t MAX_HISTORY_BYTES = std::uint64_t{256} << 20;
std::optional<History> history_of_file(const std::filesystem::path& path, std::optional<std::int64_t> until = std::nullopt,
                                       std::uint64_t max_bytes = MAX_HISTORY_BYTES);

// Whether a rollout file ("rollout-<moment>-<id>.jsonl") is the session's.
bool rollout_of(const std::filesystem::path& path, std::string_view session_id);
// The session id a rollout file is named by; none for another name.
std::optional<std::string_view> session_of_rollout(std::string_view file_name);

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

  // How the rollout of the session a child copies is found; without it a
  // child's parent is taken as not found. A rollout past max_bytes is not
  // compared with.
  void find_sessions_with(files::FindSessionFile find, std::uint64_t max_bytes = MAX_HISTORY_BYTES) {
    find_ = std::move(find);
    max_history_bytes_ = max_bytes;
  }
  // The file the session is read from: its name gives the session's id
  // until its "session_meta" does (a file followed from its end never shows
  // it).
  void name_file(const std::filesystem::path& path);

 private:
  // Where the reader is in the file.
  enum class Part : std::uint8_t {
    Own,      // the session's own lines
    Opening,  // a child's first lines: a copy of its parent's history may
              // run until its own lines begin
    Copy,     // after another session's "session_meta": a copied history
  };
  // Whether the rollout of the session being copied was looked for and found.
  enum class Source : std::uint8_t { NotLooked, Found, Absent };
  // What a line is while a copy may go on.
  enum class Place : std::uint8_t {
    Own,
    Copied,
    Held,      // copied unless its turn turns out to be the child's own
    Released,  // the child's own, and so is its turn's start, held till now
    Quiet,     // the child's own, but Codex's bookkeeping: no sign
  };
  // How a turn read by its moments alone came out.
  enum class Turn : std::uint8_t { None, Held, Own };

  std::optional<LineFacts> read_entry(std::optional<ScanValue> line);
  // A "session_meta" line; whether it is the session's own (another
  // session's is part of a copied history).
  bool session_meta(const Payload& payload, std::optional<std::int64_t> t, ScanValue line);
  void begin(const Payload& payload, ScanValue line, std::optional<std::string_view> id,
             std::optional<std::int64_t> t);
  // What a line other than "session_meta" is.
  Place place_of(std::optional<std::int64_t> t, ScanValue line, std::string_view type);
  // The same while a copy may go on, read by its moments alone.
  Place by_moments(std::optional<std::int64_t> t, const LineRole& role);
  // The session's own lines begin; what was kept of the copied session's
  // rollout goes. Uncertain: a turn read by its moments alone.
  void end_copy(bool uncertain = false);
  // The copied session's rollout, looked for once; whether it was found.
  bool source();
  // Whether the copied session's rollout holds the line at or after the
  // place the copy has reached; if so the copy goes on after it.
  bool repeats_source(ScanValue line, std::optional<std::int64_t> t, const LineRole& role);
  // Logs the first surprise about the file's shape; the rest stay quiet.
  void warn_once(std::string_view what);
  void log_once(std::string_view what);
  void token_count(const Payload& payload, bool counts, LineFacts& facts);
  void set_model(std::optional<std::string> model);
  void set_fast(bool fast);
  // The session whose running totals a line's usage goes on: the file's
  // own, or the copied one's while turns are read by their moments alone
  // (one taken for the child's own may have been copied).
  std::optional<std::string_view> key_session() const;

  std::optional<CodexTokens> total_;
  std::optional<std::string> model_;
  std::optional<std::string> reported_model_;
  // The file's own session: its id and the id of the session it was forked
  // from or spawned by.
  std::optional<std::string> id_;
  std::optional<std::string> parent_id_;
  // The session id in the file's name.
  std::optional<std::string> file_id_;
  Compactions compactions_;
  // The moment of the file's own "session_meta".
  std::optional<std::int64_t> born_at_;
  // The ordinal of a child's first own line, when its "session_meta" says.
  std::optional<std::uint64_t> own_from_;
  // The session whose history a copy repeats, the moment the copy was made
  // (its lines written later are no part of it), and what its rollout holds.
  std::optional<std::string> copy_of_;
  std::optional<std::int64_t> copy_until_;
  files::FindSessionFile find_;
  std::uint64_t max_history_bytes_ = MAX_HISTORY_BYTES;
  History source_;
  std::size_t source_at_ = 0;  // the next source line a copy may repeat
  // The source's totals, sorted; kept after the copy ends, so that a copied
  // total is never counted as the child's.
  std::vector<std::uint64_t> source_totals_;
  // Parses the payloads of the copy's lines; its room goes when the copy ends.
  simdjson::dom::parser payloads_;
  Source source_state_ = Source::NotLooked;
  // The turns of the lines read while a copy may go on, and whether one was
  // seen to end (older rollouts never say).
  Turns turns_;
  bool copy_ends_turns_ = false;
  // Copied children whose own copies the copy holds: the turn each opened
  // inside its parent's is not where this copy ends.
  int copy_nested_ = 0;
  // By moments: whether the copy kept its parent's moments, once known; the
  // moment of the line before and the latest moment, of the lines read while
  // the copy may go on; the current turn, its first moment, and what its
  // lines gave while held.
  std::optional<bool> kept_moments_;
  std::optional<std::int64_t> last_at_;
  std::optional<std::int64_t> latest_at_;
  std::optional<std::int64_t> first_at_;  // the copy's first moment
  Turn turn_ = Turn::None;
  std::optional<std::int64_t> turn_at_;
  std::optional<PromptFrom> held_prompt_;
  std::vector<Usage> held_usages_;
  // A copy's end read by moments alone: usage goes on the copied session's
  // totals.
  bool keyed_by_copy_ = false;
  bool copied_any_ = false;  // a line of this session was read as copied
  Part part_ = Part::Own;
  bool begun_ = false;  // the file's own "session_meta" was read
  bool warned_ = false;
  bool fast_ = false;
  bool at_limit_ = false;
};

}  // namespace tracker_core::agent_logs::codex
