#pragma once
// Where each log format keeps its files, which files are logs, how files
// group into agent sessions, and reading the new lines of growing files.
//
// Everything here reads other programs' files: nothing is ever written,
// locked or created in their folders. Symbolic links inside the roots are not
// followed, and a followed file is reopened at each read without following a
// link and refused unless it is a regular file, so a file swapped for a link
// or a FIFO can neither redirect nor block the read.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "tracker-core/agent_logs/agent_logs.h"

namespace tracker_core::agent_logs::files {

namespace fs = std::filesystem;

// Reads one environment variable; none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// A lookup of the process environment.
EnvLookup process_environment();

// The candidate roots of a format, in order, without duplicates; they need
// not exist.
std::vector<fs::path> log_roots(LogFormat format, const fs::path& home, const EnvLookup& env);

// log_roots resolved to canonical folders; missing ones and duplicates after
// resolution dropped, order kept.
std::vector<fs::path> existing_roots(LogFormat format, const fs::path& home, const EnvLookup& env);

// The "projects" folders of Claude Code sessions run by the Claude desktop
// application, canonical and without duplicates.
std::vector<fs::path> desktop_roots(const fs::path& home, const EnvLookup& env);
inline constexpr int DESKTOP_SEARCH_DEPTH = 7;
inline constexpr int DESKTOP_SEARCH_BUDGET = 2000;

// Paths compared component by component (a trailing separator or a doubled
// one makes no difference).
bool same_path(const fs::path& a, const fs::path& b);

struct ListedFile {
  fs::path path;
  std::uint64_t size = 0;  // 0 when it cannot be read
  friend bool operator==(const ListedFile&, const ListedFile&) = default;
};

struct LogFiles {
  // Every log file of the format under the roots, roots in order and folders
  // in the order the system lists them. Links are not followed.
  static std::vector<ListedFile> list(LogFormat format, std::span<const fs::path> roots);
  // How many folder levels below a root files are sought.
  static int max_depth(LogFormat format);
};

// Whether a file, given by its path relative to the root it lies under, is a
// log file of the format. Compared in lower case.
bool is_log_file(LogFormat format, const fs::path& relative);

// How the progress judge groups files into sessions.
struct SessionKey {
  std::string key;
  // The file holds a side chain or sub-agent of the session.
  bool side = false;
  friend bool operator==(const SessionKey&, const SessionKey&) = default;
};
SessionKey session_of(LogFormat format, const fs::path& path);

// One read takes at most this much of a file; a bigger growth is caught up
// over later reads.
inline constexpr std::uint64_t MAX_READ_BYTES = std::uint64_t{8} << 20;
// An unfinished line is kept up to this size; a longer line is dropped whole.
inline constexpr std::size_t MAX_LINE_BYTES = std::size_t{64} << 20;

// The reading state of one followed file.
struct Following {
  std::uint64_t position = 0;  // bytes consumed
  std::string pending;         // the unfinished last line
  bool overflow = false;       // a line past MAX_LINE_BYTES is being skipped
};

// Cuts bytes into the complete lines they finish: UTF-8 with invalid bytes
// replaced, trailing carriage returns removed, empty lines left out. The last
// unfinished piece stays pending. Each line has room after its text for the
// JSON parser's padding, so it parses in place.
std::vector<std::string> split_lines(Following& state, std::string_view bytes);

// The followed files of the watcher, by path. Kept in memory only.
class Tail {
 public:
  // Follows each file from its listed size, replacing any earlier state.
  void start_at_end(std::span<const ListedFile> files);
  // The complete lines appended since the last call. A file not followed yet
  // is read from its start; a file that shrank is followed from its new size.
  std::expected<std::vector<std::string>, std::error_code> new_lines(const fs::path& path);

  const Following* find(const fs::path& path) const;
  std::size_t size() const { return files_.size(); }

 private:
  std::unordered_map<std::string, Following> files_;
  // Reused across reads (at most MAX_READ_BYTES) to spare fresh pages each time.
  std::unique_ptr<char[]> buffer_;
  std::size_t buffer_size_ = 0;
};

}  // namespace tracker_core::agent_logs::files
