#pragma once
// Reading other programs' log folders: the folder variables that move them,
// listing the log files under a format's roots, and reading the new lines of
// growing files. What each format's folders and files are is its row in
// formats.h.
//
// Everything here reads other programs' files: nothing is ever written,
// locked or created in their folders. Symbolic links inside the roots are not
// followed, and a followed file is opened anew at each read that finds it
// changed, without following a link or blocking, and refused unless it is a
// regular file (or, just listed as one, reads like one), so a file swapped
// for a link or a FIFO can neither redirect nor block the read.

#include <cstdint>
#include <cstdlib>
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
#include <unordered_set>
#include <vector>

#include "tracker-core/agent_logs/agent_logs.h"
#include "tracker-core/agent_logs/blocks.h"
#include "tracker-core/file.h"

namespace tracker_core::agent_logs::files {

namespace fs = std::filesystem;

// Reads one environment variable; none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// A lookup of the process environment.
EnvLookup process_environment();

// Finds the log file of another session of the same format by the session's
// id (a Codex child's parent); none when no such file is listed.
using FindSessionFile = std::function<std::optional<fs::path>(std::string_view session_id)>;

// The folder variables as the roots read them.
class Env {
 public:
  explicit Env(const EnvLookup& lookup) : lookup_(lookup) {}
  // The untrimmed text of a variable whose trimmed text is not empty.
  std::optional<std::string> set(std::string_view name) const;
  fs::path set_or(std::string_view name, fs::path fallback) const;
  // Each trimmed, non-empty piece of a comma-separated list.
  std::vector<std::string> list(std::string_view name) const;

 private:
  const EnvLookup& lookup_;
};

// Paths in the order added, without duplicates (see same_path).
class RootList {
 public:
  void add(fs::path p);
  std::vector<fs::path> take() {
    seen_.clear();
    return std::move(paths_);
  }

 private:
  std::vector<fs::path> paths_;
  // Each path's components joined by a NUL byte, which no component holds.
  std::unordered_set<std::string> seen_;
};

// Paths compared component by component (a trailing separator or a doubled
// one makes no difference).
bool same_path(const fs::path& a, const fs::path& b);

// p as written, or p / name when its last component is not already name.
fs::path under(const fs::path& p, const std::string& name);

// The path resolved to a canonical folder; none when it is missing or not a
// folder (links followed).
std::optional<fs::path> canonical_folder(const fs::path& p);
// Each path resolved to its canonical folder; missing ones and duplicates
// after resolution dropped, order kept.
std::vector<fs::path> canonical_folders(std::span<const fs::path> paths);
bool is_folder(const fs::path& p);

// The path as UTF-8 text, invalid bytes replaced.
std::string text_of(const fs::path& p);
std::string text_of(std::string_view path);
// Whether the path is valid UTF-8, so that text_of would give it unchanged.
bool is_text(std::string_view path);
// A file or folder name in lower case, for comparing names.
std::string lower_name(std::string_view name);

// A file's path below the root it lies under, as lower-cased parts.
struct RelativePath {
  std::span<const std::string> parts;

  std::size_t depth() const { return parts.size(); }
  std::string_view name() const { return parts.empty() ? std::string_view() : std::string_view(parts.back()); }
  bool jsonl() const { return name().ends_with(".jsonl"); }
};

struct ListedFile {
  fs::path path;
  // As the listing read it; none for a file the tail does not follow yet,
  // which is read from its start anyway.
  std::optional<std::uint64_t> size;
  friend bool operator==(const ListedFile&, const ListedFile&) = default;
};

class Tail;

using agent_logs::Block;

// Every regular file below the roots, at most max_depth folder levels down,
// that is_log_file accepts: roots in order and folders in the order the
// system lists them. Each folder is read once, links are not followed, and
// each file found gets one status read at most: none when the tail is given
// and does not follow it yet.
std::vector<ListedFile> list(std::span<const fs::path> roots, int max_depth, bool (*is_log_file)(RelativePath),
                             const Tail* followed = nullptr);

// A log file as the walk finds it, while its folder is open: the file can be
// opened relative to the folder rather than by its whole path.
struct Found {
  std::string_view path;  // the root's path joined with the names below it
  file::At folder;
  const file::Folder::Entry& entry;
};
using FoundSink = std::function<void(const Found& found)>;

// Hands each file list would list to the sink, in the same order, without a
// status read or a path object of its own.
void walk(std::span<const fs::path> roots, int max_depth, bool (*is_log_file)(RelativePath), const FoundSink& sink);

// One read takes at most this much of a file; a bigger growth is caught up
// over later reads.
inline constexpr std::uint64_t MAX_READ_BYTES = std::uint64_t{8} << 20;
// Within one read, the bytes are read and cut into lines this much at a time.
inline constexpr std::size_t READ_PIECE_BYTES = std::size_t{256} << 10;
// An unfinished line is kept up to this size; a longer line is dropped whole.
inline constexpr std::size_t MAX_LINE_BYTES = std::size_t{64} << 20;

// The reading state of one followed file.
struct Following {
  std::uint64_t position = 0;  // bytes consumed
  std::string pending;         // the unfinished last line
  bool overflow = false;       // a line past MAX_LINE_BYTES is being skipped
  // The file's size as the last read found it: that read stopped short of
  // it when position is below it.
  std::uint64_t opened_size = 0;
};

// Receives each complete line as the file holds it (trailing carriage
// returns removed, never empty), viewed in the tail's buffer with room after
// it for the JSON parser's padding: valid until the sink returns.
using LineSink = std::function<void(PaddedLine line)>;

// Cuts bytes into the complete lines they finish: UTF-8 with invalid bytes
// replaced, trailing carriage returns removed, empty lines left out. The last
// unfinished piece stays pending. Each line in a string of its own, with room
// for the parser's padding.
std::vector<std::string> split_lines(Following& state, std::string_view bytes);

// What the caller knows of a name's type.
enum class SeenAs : std::uint8_t {
  Unknown,
  // A listing has just found a regular file by the name.
  File,
};

// Where a read finds a file: a name looked up from a folder, an open one's
// or the working folder (for a whole path).
struct Place {
  file::At at;
  const char* name;
  SeenAs seen = SeenAs::Unknown;
};

// Whether a reading state has followed its file before.
enum class Since : std::uint8_t {
  Start,     // not yet: the file is read from its start
  LastRead,  // from where the state's last read stopped
};

// The followed files of the watcher, by path. Kept in memory only.
class Tail {
 public:
  // Follows each file from its listed size, replacing any earlier state.
  void start_at_end(std::span<const ListedFile> files);
  // The complete lines appended since the last call. A file not followed yet
  // is read from its start; a file that shrank is followed from its new size.
  // A followed file is opened only when its size changed: seen_size, when a
  // listing has just read it, else one status read by name. The file is
  // opened once and its status read again on the open descriptor. A long
  // unfinished line at the end of a read that the file continues past is
  // left for the next read, which starts at it.
  std::expected<std::vector<std::string>, std::error_code> new_lines(const fs::path& path,
                                                                   std::optional<std::uint64_t> seen_size = {});
  // The same, each line handed to the sink as it is cut, as the file holds
  // it: the parser reads it in place and repairs invalid UTF-8 (the file is
  // closed by then; the sink must not call the tail).
  std::expected<void, std::error_code> read_new_lines(const fs::path& path, std::optional<std::uint64_t> seen_size,
                                                      const LineSink& sink);

  // The same for a state the caller keeps, the file found at the place. A
  // file read from its start that a listing has just seen as a regular file
  // gets no status read unless the read finds nothing or stops short of its
  // end: swapped since, a link fails to open, a folder fails to read, and a
  // FIFO gives at most what a writer put in it, without blocking.
  std::expected<void, std::error_code> read_new_lines(Following& state, Since since, Place place,
                                                      std::optional<std::uint64_t> seen_size, const LineSink& sink);

  const Following* find(const fs::path& path) const;
  const Following* find(std::string_view path) const;
  std::size_t size() const { return files_.size(); }

 private:
  // What the reading of a file's new bytes left.
  struct Pieces {
    std::size_t kept = 0;     // the bytes of an unfinished line at the buffer's front
    bool line_ended = false;  // a line ended in the bytes read
    bool ended = false;       // a read came up short: the end of the file
  };

  // Reads the bytes from the state's position on, to the file's size when
  // known, in all at most MAX_READ_BYTES, and hands the lines they finish to
  // the sink.
  std::expected<Pieces, std::error_code> read_pieces(const file::Fd& fd, Following& state,
                                                     std::optional<std::uint64_t> file_size, const LineSink& sink);
  // Room in the buffer for want bytes after the kept ones; false when memory
  // ran out.
  bool make_room(std::size_t kept, std::size_t want);
  // Leaves the unfinished line of a read pending, or to be read again.
  void keep_unfinished(Following& state, const Pieces& read) const;

  TextMap<Following> files_;
  // Reused across reads to spare fresh pages each time; lines are parsed in
  // place in it. A piece, or once a line outgrew a piece the most a read
  // keeps and a piece, and the padding.
  Block buffer_;
  std::size_t buffer_size_ = 0;
};

}  // namespace tracker_core::agent_logs::files
