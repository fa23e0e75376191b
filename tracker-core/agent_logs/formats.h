#pragma once
// Everything the watcher knows of each coding-agent log format, one row per
// format: its id text, where its files lie and which of them are logs, how
// they group into sessions, how and when they are read, and whether their
// lines feed the progress judge. Adding a format takes its enumerator in
// agent_logs.h, its row here and its reader module.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tracker-core/agent_logs/agent_logs.h"
#include "tracker-core/agent_logs/files.h"

namespace tracker_core::agent_logs {

namespace fs = std::filesystem;

// The reader state of one followed log file: each of its complete lines, in
// order, goes through the same reader.
class LineReader {
 public:
  virtual ~LineReader() = default;
  // The facts of one line from the tail; none when the line is unreadable.
  virtual std::optional<LineFacts> read(PaddedLine line) = 0;
  // The same for a line held anywhere (copied with room for the padding).
  std::optional<LineFacts> read(std::string_view line);
  // How to find another session's file, for a reader whose file may repeat
  // that session's lines; readers that never look ignore it.
  virtual void find_sessions_with(files::FindSessionFile find) { (void)find; }
  // The file the reader reads, for a reader that names what it counts by
  // its file; others ignore it.
  virtual void name_file(const fs::path& path) { (void)path; }
};

// How a format's files are read.
enum class Reading : std::uint8_t {
  Lines,      // followed as they grow, each new line read once
  WholeFile,  // task files and database stores, read whole at listings
};

// When a whole file is read again.
enum class Reread : std::uint8_t {
  // A task file, when its size changed since its last read; one present at
  // the start is read only once it changes.
  WhenChanged,
  // A database store, at every listing: its size says little of its content.
  EveryListing,
};

// Whether the lines feed the progress judge, and so the verdict.
enum class Judged : std::uint8_t { No, Yes };

// Whether the agent's program is taken as running only when a signal says
// so, or always (Gemini CLI).
enum class Running : std::uint8_t { WhenSignalled, Always };

// How the progress judge groups files into sessions.
struct SessionKey {
  std::string key;
  // The file holds a side chain or sub-agent of the session.
  bool side = false;
  friend bool operator==(const SessionKey&, const SessionKey&) = default;
};

struct FormatRow {
  LogFormat format;
  // The agent id in token sums and verdicts.
  std::string_view id;
  Reading reading = Reading::Lines;
  Reread reread = Reread::WhenChanged;  // whole files only
  Judged judged = Judged::No;
  Running running = Running::WhenSignalled;
  // How many folder levels below a root files are sought.
  int max_depth = 5;

  // Adds the candidate roots, in order; they need not exist.
  void (*roots)(const fs::path& home, const files::Env& env, files::RootList& out) = nullptr;
  // Roots that must be searched for, and are searched again now and then
  // (the Claude desktop application makes its session folders as it goes);
  // canonical and without duplicates.
  std::vector<fs::path> (*found_roots)(const fs::path& home, const files::EnvLookup& env) = nullptr;
  bool (*is_log_file)(files::RelativePath path) = nullptr;
  // None: each file is its own session.
  SessionKey (*session_of)(const fs::path& path) = nullptr;
  // Whether a listed file is the log of the session with that id; set for
  // formats whose readers look up another session's file.
  bool (*file_of_session)(const fs::path& path, std::string_view session_id) = nullptr;

  // The fresh reader state of a followed file (line formats).
  std::unique_ptr<LineReader> (*line_reader)() = nullptr;
  // Reads a whole file (whole-file formats), handing the sink the facts of
  // each record; earliest_ms is the earliest entry time of interest by the
  // machine's clock.
  void (*read_file)(LogFormat format, const fs::path& path, std::int64_t earliest_ms, const FactsSink& sink) = nullptr;
};

// Every format's row, in format order.
std::span<const FormatRow> format_rows();
const FormatRow& format_row(LogFormat format);

// Whether a reader for the format is built; a format without one gets no
// agent, so it is neither read nor called unreadable.
bool has_reader(LogFormat format);

// The agent id of a format ("claude_code", "codex", ...), and back.
std::string_view to_text(LogFormat format);
std::optional<LogFormat> log_format_from_text(std::string_view text);

// The candidate roots of a format, in order, without duplicates.
std::vector<fs::path> log_roots(LogFormat format, const fs::path& home, const files::EnvLookup& env);
// log_roots resolved to canonical folders; missing ones and duplicates after
// resolution dropped, order kept.
std::vector<fs::path> existing_roots(LogFormat format, const fs::path& home, const files::EnvLookup& env);

// The "projects" folders of Claude Code sessions run by the Claude desktop
// application, canonical and without duplicates.
std::vector<fs::path> desktop_roots(const fs::path& home, const files::EnvLookup& env);
inline constexpr int DESKTOP_SEARCH_DEPTH = 7;
inline constexpr int DESKTOP_SEARCH_BUDGET = 2000;

// Whether a file, given by its path relative to the root it lies under, is a
// log file of the format. Compared in lower case.
bool is_log_file(LogFormat format, const fs::path& relative);

SessionKey session_of(LogFormat format, const fs::path& path);

// Every log file of the format under the roots (see files::list).
std::vector<files::ListedFile> list_log_files(LogFormat format, std::span<const fs::path> roots,
                                              const files::Tail* followed = nullptr);

}  // namespace tracker_core::agent_logs
