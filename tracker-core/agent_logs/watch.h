#pragma once
// The one watcher of the coding agents' logs. The tracker thread owns it and
// calls it each tick: while watching is on it follows every format's log
// files as they grow, hands new lines to the format's reader, feeds the
// progress judge and sums token use per quarter hour, agent and model. It has
// no thread or lock of its own and reads no clock: now is always passed in.

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "tracker-core/agent_logs/agent_logs.h"
#include "tracker-core/agent_logs/files.h"
#include "tracker-core/agent_logs/formats.h"
#include "tracker-core/agent_logs/key_table.h"
#include "tracker-core/agent_logs/moves.h"
#include "tracker-core/platform.h"

namespace tracker_core::agent_logs {

// Token use of one quarter hour, agent and model, as handed to the store.
struct TokenSum {
  std::int64_t bucket_ms = 0;  // a multiple of BUCKET_MS
  std::string agent;           // the format's id text
  std::string model;           // empty when the usage named none
  Tokens tokens;
  std::uint32_t limit_hits = 0;
  friend bool operator==(const TokenSum&, const TokenSum&) = default;
};

inline constexpr std::int64_t BUCKET_MS = 900'000;

// The start of the quarter hour holding time_ms (rounded toward minus
// infinity; the lowest instants, whose quarter hour starts before the range,
// get the first whole quarter hour).
std::int64_t bucket_of(std::int64_t time_ms);

// The agents' state as seen in their logs.
struct LogVerdict {
  std::vector<std::string> working;
  std::vector<std::string> judged;  // the agents this verdict decides for
  std::optional<std::string> waiting;
  bool remote = false;
  friend bool operator==(const LogVerdict&, const LogVerdict&) = default;
};

// Which conversation a line belongs to.
enum class Chain : std::uint8_t {
  Main,
  // A side chain or sub-agent: its copy of a usage whose message id the main
  // conversation has counted is skipped.
  Side,
};

// Sums token use. Running totals make re-read usages harmless; message ids
// keep a sub-agent's copy of a main-conversation usage from counting twice.
class Counter {
 public:
  void add(LogFormat format, std::int64_t time_ms, const LineFacts& facts, Chain chain);

  // The sums in order (quarter hour, agent, model), emptied.
  std::vector<TokenSum> take();
  bool empty() const { return sums_.empty(); }

 private:
  struct SumKey {
    std::int64_t bucket_ms = 0;
    std::string agent;
    std::string model;
  };
  // A key to look up without building one (most usages add to a sum that
  // exists already).
  struct SumKeyView {
    std::int64_t bucket_ms = 0;
    std::string_view agent;
    std::string_view model;
  };
  // Hashes and compares by quarter hour, agent, model; take orders them.
  struct SumHash {
    using is_transparent = void;
    template <class K>
    std::size_t operator()(const K& k) const {
      const std::hash<std::string_view> text;
      std::size_t h = std::hash<std::int64_t>{}(k.bucket_ms);
      h ^= text(k.agent) + 0x9e3779b97f4a7c15 + (h << 6) + (h >> 2);
      h ^= text(k.model) + 0x9e3779b97f4a7c15 + (h << 6) + (h >> 2);
      return h;
    }
  };
  struct SumEqual {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return a.bucket_ms == b.bucket_ms && std::string_view(a.agent) == std::string_view(b.agent) &&
             std::string_view(a.model) == std::string_view(b.model);
    }
  };
  struct Sum {
    Tokens tokens;
    std::uint32_t limit_hits = 0;
  };
  // What a side line counted under a message id not yet seen in the main
  // conversation: when the main line comes, that much of it was counted
  // already, unless the running total of the same key took care of it.
  struct SideCredit {
    std::optional<std::string> key;
    Tokens tokens;
  };

  Tokens deltas(LogFormat format, const Usage& usage);
  Sum& sum_of(SumKeyView key);
  void absorb_side_credit(const std::string& id, const Usage& usage, Tokens& deltas);

  std::array<KeyTable<Tokens>, FORMAT_COUNT> totals_;
  // The message ids the main conversations have counted.
  KeyTable<bool> seen_ids_;
  std::unordered_map<std::string, std::vector<SideCredit>> side_credit_;
  std::unordered_map<SumKey, Sum, SumHash, SumEqual> sums_;
};

// Where a new start begins reading.
enum class StartFrom : std::uint8_t {
  // Files present at start are read only from their ends; lines from before
  // the start are not counted. The tracker's way.
  End,
  // Every file from its beginning, every line whatever its time: for
  // measuring the readers over whole logs.
  Beginning,
};

class AgentLogs {
 public:
  // (Re)starts watching: finds every format's roots and files and follows
  // each file from its current size.
  void start(const std::filesystem::path& home, const files::EnvLookup& env, std::int64_t now_ms,
             StartFrom from = StartFrom::End);
  // Stops watching and forgets everything, untaken token sums included.
  void stop();
  bool started() const { return started_; }

  // One pass of reading. offset_ms is application time minus machine time;
  // last_action_ms is the person's latest own input in the open session.
  void read(std::int64_t now_ms, std::int64_t offset_ms, bool session_open, std::int64_t last_action_ms,
            std::span<const platform::AgentSignal> signals);

  LogVerdict verdict(std::int64_t now_ms, std::span<const platform::AgentSignal> signals);

  // The token sums since the last take, in order; running totals and seen
  // ids stay.
  std::vector<TokenSum> take_tokens() { return counter_.take(); }

  // Bytes consumed from log files since start.
  std::uint64_t bytes_read() const { return bytes_read_; }
  // The last read left some followed file unread past the size it found
  // (one read takes a bounded slice of each file): the next read goes on.
  bool behind() const { return behind_; }
  // The formats being watched, ascending.
  std::vector<LogFormat> watched() const;
  bool unreadable(LogFormat format) const;

 private:
  // A listed file, by its path.
  struct Listed {
    // Of a followed file, the bytes consumed; else the size at the last
    // listing. A listing that sees another size marks the file changed.
    std::uint64_t size = 0;
    std::int64_t changed_ms = 0;
    // The read pass whose listing last read the size.
    std::uint64_t listed_pass = 0;
    // The read pass whose listing read the file's new lines already.
    std::uint64_t read_pass = 0;

    // Line formats: the reading state, once a read has tried the file,
    // and the reader, once a line came.
    files::Following following;
    bool followed = false;
    std::unique_ptr<LineReader> reader;
    // None when the file is its own session and its path is valid UTF-8:
    // the key is then the path.
    std::unique_ptr<const SessionKey> session;
  };
  using ListedFiles = TextMap<Listed>;
  struct Agent {
    std::vector<std::filesystem::path> roots;
    // The last RECENT_LINES lines handed to the reader: bit i set when the
    // i-th newest was unreadable.
    std::uint32_t recent_unreadable = 0;
    std::uint32_t recent_count = 0;
    ListedFiles listed;
    MoveJudge judge;
    std::unordered_map<std::string, std::uint64_t> read_sizes;  // whole-file formats
    std::int64_t next_listing_ms = 0;
    std::uint32_t readable_lines = 0;
    bool hot = false;
    bool unreadable = false;
  };
  // One file's read in progress, for the lines it hands on.
  struct FileRead {
    const FormatRow& row;
    Agent& agent;
    const std::string& path;
    Listed& file;
    std::int64_t now_ms;
    std::int64_t offset_ms;
  };

  void search_roots(std::int64_t now_ms);
  void list(const FormatRow& row, Agent& agent, std::int64_t now_ms, std::int64_t offset_ms);
  void read_whole_files(const FormatRow& row, Agent& agent, std::span<const files::ListedFile> listing,
                        std::int64_t now_ms, std::int64_t offset_ms);
  void read_lines(const FormatRow& row, Agent& agent, std::int64_t now_ms, std::int64_t offset_ms);
  void read_file(const FileRead& read, files::Place place);
  void on_line(const FileRead& read, PaddedLine line);
  void note_result(Agent& agent, bool readable);
  std::int64_t line_time(const LineFacts& facts, std::int64_t now_ms, std::int64_t offset_ms) const;

  bool started_ = false;
  std::int64_t started_ms_ = 0;
  // Lines earlier than this are not counted.
  std::int64_t count_from_ms_ = 0;
  std::deque<std::int64_t> actions_;
  std::filesystem::path home_;
  files::EnvLookup found_env_;
  // Its buffer reads every followed file.
  files::Tail tail_;
  Counter counter_;
  std::map<LogFormat, Agent> agents_;
  std::int64_t next_search_ms_ = 0;
  // Counts the read passes.
  std::uint64_t pass_ = 0;
  std::uint64_t bytes_read_ = 0;
  bool behind_ = false;
};

}  // namespace tracker_core::agent_logs
