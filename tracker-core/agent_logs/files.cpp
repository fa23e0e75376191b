#include "tracker-core/agent_logs/files.h"

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tracker-core/agent_logs/line_record.h"
#include "tracker-core/file.h"
#include "tracker-core/try.h"
#include "tracker-core/unicode.h"

namespace tracker_core::agent_logs::files {

namespace {

// The path's components without empty ones (a trailing separator) and
// without "." after the first.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    const std::string& s = c.native();
    if (s.empty() || (s == "." && !out.empty())) continue;
    out.push_back(s);
  }
  return out;
}

std::string last_component(const fs::path& p) {
  auto parts = components(p);
  return parts.empty() ? std::string() : parts.back();
}

// ---- Walking ----

// The name in lower case in out, whose room is reused.
void lower_into(std::string& out, std::string_view name) {
  // Most names are ASCII: no need to go through the full case rules.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.assign(name);
    for (char& c : out) c = unicode::ascii_lower(c);
  } else {
    out = unicode::lower(unicode::repair_utf8(name));
  }
}

struct Walk {
  int max_depth;
  bool (*is_log_file)(RelativePath);
  const FoundSink& sink;
  // The lower-cased names of the folders from the root down to the current
  // one, and a file's name after them. The strings are kept from folder to
  // folder, so that a name is lowered into room an earlier one left.
  std::vector<std::string> parts;

  // The current folder's path, as the root's joined with the names below
  // it.
  std::string path;

  void folder(file::Folder& dir, int depth) {
    if (depth >= max_depth) return;
    const auto at = static_cast<std::size_t>(depth);
    if (parts.size() <= at) parts.resize(at + 1);
    while (auto e = dir.next()) {
      switch (e->type) {
        case file::Type::Folder: {
          auto sub = file::Folder::open(dir.at(), e->name, file::Follow::No);
          if (!sub) break;
          lower_into(parts[at], e->name);
          const std::size_t length = path.size();
          append(e->name);
          folder(*sub, depth + 1);
          path.resize(length);
          break;
        }
        case file::Type::File: {
          lower_into(parts[at], e->name);
          if (is_log_file(RelativePath{std::span<const std::string>(parts.data(), at + 1)})) {
            const std::size_t length = path.size();
            append(e->name);
            sink(Found{path, dir.at(), *e});
            path.resize(length);
          }
          break;
        }
        default: break;  // links, FIFOs, devices
      }
    }
  }

  // As path / name joins them.
  void append(std::string_view name) {
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
  }
};

// ---- Lines ----

// The text of a line without its trailing carriage returns; none when that
// leaves nothing.
std::optional<std::string_view> line_text(std::string_view bytes) {
  while (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

// A line in a string of its own, invalid UTF-8 replaced, with room for the
// parser's padding.
std::string own_line(std::string_view text) {
  std::string own;
  if (simdjson::validate_utf8(text.data(), text.size())) {
    own.reserve(text.size() + LINE_PADDING);
    own.assign(text);
  } else {
    own = unicode::repair_utf8(text);
    own.reserve(own.size() + LINE_PADDING);
  }
  return own;
}

// Every followed file may hold an unfinished line: a larger pending buffer is
// given back rather than kept for the next line.
constexpr std::size_t PENDING_KEPT_BYTES = std::size_t{1} << 20;

void drop_pending(Following& state) {
  if (state.pending.capacity() > PENDING_KEPT_BYTES) std::string().swap(state.pending);
  else state.pending.clear();
}

}  // namespace

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::optional<std::string> Env::set(std::string_view name) const {
  if (!lookup_) return std::nullopt;
  auto v = lookup_(name);
  if (!v || unicode::trim(*v).empty()) return std::nullopt;
  return v;
}

fs::path Env::set_or(std::string_view name, fs::path fallback) const {
  auto v = set(name);
  return v ? fs::path(*v) : std::move(fallback);
}

std::vector<std::string> Env::list(std::string_view name) const {
  std::vector<std::string> out;
  auto v = set(name);
  if (!v) return out;
  std::string_view rest = *v;
  while (true) {
    const auto comma = rest.find(',');
    const auto piece = unicode::trim(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

void RootList::add(fs::path p) {
  std::string key;
  for (const std::string& c : components(p)) {
    key += c;
    key += '\0';
  }
  if (seen_.insert(std::move(key)).second) paths_.push_back(std::move(p));
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

fs::path under(const fs::path& p, const std::string& name) { return last_component(p) == name ? p : p / name; }

std::optional<fs::path> canonical_folder(const fs::path& p) {
  // Most candidates do not exist: one status read tells so, where resolving
  // reads every link on the way to the first missing folder.
  const auto found = file::status(p, file::Follow::Yes);
  if (!found || found->type != file::Type::Folder) return std::nullopt;
  auto resolved = file::resolve(p);
  if (!resolved) return std::nullopt;
  const auto st = file::status(*resolved, file::Follow::Yes);
  if (!st || st->type != file::Type::Folder) return std::nullopt;
  return std::move(*resolved);
}

std::vector<fs::path> canonical_folders(std::span<const fs::path> paths) {
  std::vector<fs::path> out;
  for (const auto& p : paths) {
    auto resolved = canonical_folder(p);
    if (resolved && std::find(out.begin(), out.end(), *resolved) == out.end()) out.push_back(std::move(*resolved));
  }
  return out;
}

bool is_folder(const fs::path& p) {
  const auto st = file::status(p, file::Follow::Yes);
  return st && st->type == file::Type::Folder;
}

std::string text_of(const fs::path& p) { return unicode::repair_utf8(p.native()); }
std::string text_of(std::string_view path) { return unicode::repair_utf8(path); }
bool is_text(std::string_view path) { return simdjson::validate_utf8(path.data(), path.size()); }

std::string lower_name(std::string_view name) {
  std::string out;
  lower_into(out, name);
  return out;
}

void walk(std::span<const fs::path> roots, int max_depth, bool (*is_log_file)(RelativePath), const FoundSink& sink) {
  Walk walk{max_depth, is_log_file, sink, {}, {}};
  for (const auto& root : roots) {
    // A root itself may be a link.
    auto dir = file::Folder::open(file::WORKING_FOLDER, root.c_str(), file::Follow::Yes);
    if (!dir) continue;
    walk.path = root.native();
    walk.folder(*dir, 0);
  }
}

std::vector<ListedFile> list(std::span<const fs::path> roots, int max_depth, bool (*is_log_file)(RelativePath),
                             const Tail* followed) {
  std::vector<ListedFile> out;
  walk(roots, max_depth, is_log_file, [&](const Found& found) {
    std::optional<std::uint64_t> size;
    if (!followed || followed->find(found.path)) {
      // The listing may have read the status already to learn the type.
      const auto st = found.entry.status ? file::Result<file::Info>(*found.entry.status)
                                         : file::status(found.folder, found.entry.name, file::Follow::No);
      size = st ? st->size : 0;
    }
    out.push_back({fs::path(found.path), size});
  });
  return out;
}

namespace {

// What is done with the unfinished piece after the last line feed.
enum class TailPiece : std::uint8_t {
  Pending,  // appended to the pending bytes
  // Left to the caller when it begins a line (nothing pending), which keeps
  // it where it is.
  Left,
};

struct Cut {
  // The bytes through the last line feed; none without one.
  std::optional<std::size_t> through;
  bool tail_left = false;
};

// Cuts bytes into the complete lines they finish, as split_lines says, and
// hands each line's text to on_line: a view of the bytes, or of the pending
// buffer with room for the parser's padding after it.
// The first searched bytes hold no line feed.
template <class OnLine>
Cut cut_lines(Following& state, std::string_view bytes, const OnLine& on_line, TailPiece tail = TailPiece::Pending,
              std::size_t searched = 0) {
  std::size_t start = 0;
  while (true) {
    const std::size_t from = std::max(start, searched);
    const void* found = std::memchr(bytes.data() + from, '\n', bytes.size() - from);
    const std::size_t end =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) : bytes.size();
    const std::string_view piece = bytes.substr(start, end - start);

    if (!found) {
      Cut cut{start == 0 ? std::nullopt : std::optional<std::size_t>(start), false};
      if (tail == TailPiece::Left && !state.overflow && state.pending.empty()) {
        cut.tail_left = true;
        return cut;
      }
      if (!state.overflow) {
        state.pending.append(piece);
        if (state.pending.size() > MAX_LINE_BYTES) {
          drop_pending(state);
          state.overflow = true;
        }
      }
      return cut;
    }

    if (!state.overflow) {
      if (state.pending.empty()) {
        // The common case: the whole line lies in these bytes.
        if (piece.size() > MAX_LINE_BYTES) state.overflow = true;
        else if (auto text = line_text(piece)) on_line(*text);
      } else {
        state.pending.append(piece);
        if (state.pending.size() > MAX_LINE_BYTES) {
          state.overflow = true;
        } else {
          state.pending.reserve(state.pending.size() + LINE_PADDING);
          if (auto text = line_text(state.pending)) on_line(*text);
        }
      }
    }
    drop_pending(state);
    state.overflow = false;
    start = end + 1;
  }
}

}  // namespace

std::vector<std::string> split_lines(Following& state, std::string_view bytes) {
  std::vector<std::string> lines;
  cut_lines(state, bytes, [&](std::string_view text) { lines.push_back(own_line(text)); });
  return lines;
}

void Tail::start_at_end(std::span<const ListedFile> files) {
  for (const auto& f : files) files_[f.path.native()] = Following{f.size.value_or(0), {}, false, f.size.value_or(0)};
}

const Following* Tail::find(const fs::path& path) const { return find(std::string_view(path.native())); }

const Following* Tail::find(std::string_view path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

std::expected<std::vector<std::string>, std::error_code> Tail::new_lines(const fs::path& path,
                                                                       std::optional<std::uint64_t> seen_size) {
  std::vector<std::string> lines;
  TRY(read_new_lines(path, seen_size, [&](PaddedLine line) { lines.push_back(own_line(line.text)); }));
  return lines;
}

std::expected<void, std::error_code> Tail::read_new_lines(const fs::path& path, std::optional<std::uint64_t> seen_size,
                                                          const LineSink& sink) {
  auto [it, added] = files_.try_emplace(path.native());
  return read_new_lines(it->second, added ? Since::Start : Since::LastRead, Place{file::WORKING_FOLDER, path.c_str()},
                        seen_size, sink);
}

namespace {

std::unexpected<std::error_code> error(int code) { return std::unexpected(std::error_code(code, std::system_category())); }

std::unexpected<std::error_code> not_a_file(file::Type type) {
  return error(type == file::Type::Folder ? EISDIR : type == file::Type::Link ? ELOOP : EINVAL);
}

// The size of the open file, which must be a regular one.
std::expected<std::uint64_t, std::error_code> size_of(const file::Fd& fd) {
  const auto st = TRY(file::status(fd));
  if (st.type != file::Type::File) return not_a_file(st.type);
  return st.size;
}

// Whether a followed file is the size the state's last read left it at, told
// by seen_size or else by a status read by name: most followed files have
// not changed, and this needs no open.
std::expected<bool, std::error_code> unchanged(Following& state, Place place, std::optional<std::uint64_t> seen_size) {
  if (!seen_size) {
    const auto st = TRY(file::status(place.at, place.name, file::Follow::No));
    if (st.type != file::Type::File) return not_a_file(st.type);
    seen_size = st.size;
  }
  if (*seen_size != state.position) return false;
  state.opened_size = *seen_size;
  return true;
}

}  // namespace

std::expected<void, std::error_code> Tail::read_new_lines(Following& state, Since since, Place place,
                                                          std::optional<std::uint64_t> seen_size,
                                                          const LineSink& sink) {
  if (since == Since::LastRead && TRY(unchanged(state, place, seen_size))) return {};

  // Opened without following a link and without blocking, so a file
  // replaced by a link or a FIFO is refused rather than read.
  const auto fd = TRY(file::open_read(place.at, place.name));
  // The size, when read: else the file is read from its start, one read a
  // piece, and its end is where a read comes up short.
  std::optional<std::uint64_t> file_size;
  if (since == Since::LastRead || place.seen != SeenAs::File || state.position != 0) {
    file_size = TRY(size_of(fd));
    state.opened_size = *file_size;
    if (*file_size < state.position) {
      // Shrunk: followed from its new size.
      drop_pending(state);
      state.overflow = false;
      state.position = *file_size;
    }
    if (*file_size == state.position) return {};
  }

  const Pieces read = TRY(read_pieces(fd, state, file_size, sink));
  if (!file_size) {
    if (read.ended && state.position > 0) {
      state.opened_size = state.position;
    } else {
      // Nothing read: an empty file, or a FIFO without a writer, which is
      // refused. Or the read stopped at its bound, short of the end: the
      // size tells how far behind it is.
      state.opened_size = TRY(size_of(fd));
    }
  }
  keep_unfinished(state, read);
  return {};
}

std::expected<Tail::Pieces, std::error_code> Tail::read_pieces(const file::Fd& fd, Following& state,
                                                               std::optional<std::uint64_t> file_size,
                                                               const LineSink& sink) {
  // The bytes are read a cache-sized piece at a time, each cut into lines
  // while it is still in the cache. A line that a piece's end cuts is kept
  // in the buffer, moved to its front, and the next piece read after it.
  const std::uint64_t left = file_size ? *file_size - state.position : MAX_READ_BYTES;
  const std::uint64_t until = state.position + std::min(left, MAX_READ_BYTES);
  Pieces read;
  while (state.position < until) {
    const std::size_t want = static_cast<std::size_t>(std::min(until - state.position, READ_PIECE_BYTES));
    if (!make_room(read.kept, want)) return error(ENOMEM);
    const std::span<char> into(buffer_.get() + read.kept, want);
    const std::size_t got = TRY(file_size ? file::read_at(fd, into, state.position) : file::read(fd, into));
    read.ended = got < want;
    if (got == 0) break;  // the end, or the file shrank meanwhile
    state.position += got;
    const std::size_t filled = read.kept + got;
    // The padding after the last line read is defined, whatever the parser
    // makes of it.
    std::memset(buffer_.get() + filled, 0, LINE_PADDING);
    const Cut cut = cut_lines(
        state, std::string_view(buffer_.get(), filled), [&](std::string_view text) { sink(PaddedLine{text}); },
        TailPiece::Left, read.kept);
    read.line_ended = read.line_ended || cut.through.has_value();
    read.kept = 0;
    if (cut.tail_left) {
      const std::size_t from = cut.through.value_or(0);
      read.kept = filled - from;
      if (from > 0) std::memmove(buffer_.get(), buffer_.get() + from, read.kept);
    }
    if (read.ended) break;
  }
  return read;
}

bool Tail::make_room(std::size_t kept, std::size_t want) {
  if (buffer_size_ >= kept + want) return true;
  // A piece; for a line longer than that, a huge page's room at first (one
  // fault, where smaller steps faulted in a page at a time) and twice the
  // room at each step after, up to the most one read can keep and a piece,
  // and then kept: a fresh page costs its zeroing, which a reader of one
  // long line should not pay for megabytes.
  const std::size_t room =
      kept == 0 ? READ_PIECE_BYTES
                : std::min(static_cast<std::size_t>(MAX_READ_BYTES) + READ_PIECE_BYTES,
                           std::max({kept + want, 2 * buffer_size_, HUGE_PAGE_BYTES - LINE_PADDING}));
  Block bigger = block_of(room + LINE_PADDING);
  if (!bigger) return false;
  if (kept > 0) std::memcpy(bigger.get(), buffer_.get(), kept);
  buffer_ = std::move(bigger);
  buffer_size_ = room;
  return true;
}

void Tail::keep_unfinished(Following& state, const Pieces& read) const {
  if (read.kept == 0) return;
  if (state.position < state.opened_size && read.line_ended && read.kept > PENDING_KEPT_BYTES) {
    // The file goes on past this read: a long unfinished line that began
    // in it is read again from its start by the next read rather than
    // kept pending.
    state.position -= read.kept;
  } else {
    state.pending.assign(buffer_.get(), read.kept);
  }
}

}  // namespace tracker_core::agent_logs::files
