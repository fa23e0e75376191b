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

struct Walk {
  int max_depth;
  bool (*is_log_file)(RelativePath);
  const Tail* followed;
  std::vector<ListedFile>& out;
  // The lower-cased names of the folders from the root down to the current
  // one, and room for a file's name after them.
  std::vector<std::string> parts;

  void folder(const fs::path& path, file::Folder& dir, int depth) {
    if (depth >= max_depth) return;
    while (auto e = dir.next()) {
      switch (e->type) {
        case file::Type::Folder: {
          auto sub = file::Folder::open(dir.at(), e->name, file::Follow::No);
          if (!sub) break;
          parts.push_back(lower_name(e->name));
          folder(path / e->name, *sub, depth + 1);
          parts.pop_back();
          break;
        }
        case file::Type::File: {
          parts.push_back(lower_name(e->name));
          const bool log = is_log_file(RelativePath{parts});
          parts.pop_back();
          if (log) found(path / e->name, dir, *e);
          break;
        }
        default: break;  // links, FIFOs, devices
      }
    }
  }

  void found(fs::path path, const file::Folder& dir, const file::Folder::Entry& e) {
    std::optional<std::uint64_t> size;
    if (!followed || followed->find(path)) {
      // The listing may have read the status already to learn the type.
      const auto st = e.status ? file::Result<file::Status>(*e.status) : file::status(dir.at(), e.name, file::Follow::No);
      size = st ? st->size : 0;
    }
    out.push_back({std::move(path), size});
  }
};

// ---- Lines ----

// A line of text with room for the JSON parser's padding after it.
std::string padded_line(std::string_view bytes) {
  while (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  std::string line;
  if (simdjson::validate_utf8(bytes.data(), bytes.size())) {
    line.reserve(bytes.size() + LINE_PADDING);
    line.assign(bytes);
  } else {
    line = unicode::repair_utf8(bytes);
    line.reserve(line.size() + LINE_PADDING);
  }
  return line;
}

void drop_pending(Following& state) {
  // A large pending buffer is given back rather than kept for the next line.
  if (state.pending.capacity() > (std::size_t{1} << 20)) std::string().swap(state.pending);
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
  if (!v || trim_space(*v).empty()) return std::nullopt;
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
    const auto piece = trim_space(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

void RootList::add(fs::path p) {
  for (const auto& have : paths_)
    if (same_path(have, p)) return;
  paths_.push_back(std::move(p));
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

fs::path under(const fs::path& p, const std::string& name) { return last_component(p) == name ? p : p / name; }

std::optional<fs::path> canonical_folder(const fs::path& p) {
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

std::string lower_name(std::string_view name) {
  const std::string text = unicode::repair_utf8(name);
  // Most names are ASCII: no need to go through the full case rules.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? unicode::ascii_lower(text) : unicode::lower(text);
}

std::vector<ListedFile> list(std::span<const fs::path> roots, int max_depth, bool (*is_log_file)(RelativePath),
                             const Tail* followed) {
  std::vector<ListedFile> out;
  Walk walk{max_depth, is_log_file, followed, out, {}};
  for (const auto& root : roots) {
    // A root itself may be a link.
    auto dir = file::Folder::open(file::WORKING_FOLDER, root.c_str(), file::Follow::Yes);
    if (dir) walk.folder(root, *dir, 0);
  }
  return out;
}

std::vector<std::string> split_lines(Following& state, std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const void* found = std::memchr(bytes.data() + start, '\n', bytes.size() - start);
    const std::size_t end =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) : bytes.size();
    const std::string_view piece = bytes.substr(start, end - start);

    if (!found) {
      if (!state.overflow) {
        state.pending.append(piece);
        if (state.pending.size() > MAX_LINE_BYTES) {
          drop_pending(state);
          state.overflow = true;
        }
      }
      break;
    }

    if (!state.overflow) {
      if (state.pending.empty()) {
        // The common case: the whole line lies in these bytes.
        if (piece.size() > MAX_LINE_BYTES) state.overflow = true;
        else if (auto line = padded_line(piece); !line.empty()) lines.push_back(std::move(line));
      } else {
        state.pending.append(piece);
        if (state.pending.size() > MAX_LINE_BYTES) state.overflow = true;
        else if (auto line = padded_line(state.pending); !line.empty()) lines.push_back(std::move(line));
      }
    }
    drop_pending(state);
    state.overflow = false;
    start = end + 1;
  }
  return lines;
}

void Tail::start_at_end(std::span<const ListedFile> files) {
  for (const auto& f : files) files_[f.path.native()] = Following{f.size.value_or(0), {}, false};
}

const Following* Tail::find(const fs::path& path) const {
  auto it = files_.find(path.native());
  return it == files_.end() ? nullptr : &it->second;
}

std::expected<std::vector<std::string>, std::error_code> Tail::new_lines(const fs::path& path,
                                                                       std::optional<std::uint64_t> seen_size) {
  const auto error = [](int code) { return std::unexpected(std::error_code(code, std::system_category())); };
  const auto not_a_file = [&](file::Type type) {
    return error(type == file::Type::Folder ? EISDIR : type == file::Type::Link ? ELOOP : EINVAL);
  };

  auto [it, added] = files_.try_emplace(path.native());
  Following& state = it->second;
  if (!added) {
    // Most followed files have not changed: a status read by name tells so
    // without opening them.
    if (!seen_size) {
      const auto st = TRY(file::status(path, file::Follow::No));
      if (st.type != file::Type::File) return not_a_file(st.type);
      seen_size = st.size;
    }
    if (*seen_size == state.position) return std::vector<std::string>{};
  }

  // Opened without following a link and without blocking, so a file replaced
  // by a link or a FIFO is refused rather than read.
  const auto fd = TRY(file::open_read(path));
  const auto st = TRY(file::status(fd));
  if (st.type != file::Type::File) return not_a_file(st.type);
  const std::uint64_t size = st.size;

  if (size < state.position) {
    drop_pending(state);
    state.overflow = false;
    state.position = size;
    return std::vector<std::string>{};
  }
  if (size == state.position) return std::vector<std::string>{};

  const std::size_t want = static_cast<std::size_t>(std::min(size - state.position, MAX_READ_BYTES));
  if (buffer_size_ < want) {
    buffer_ = std::make_unique_for_overwrite<char[]>(want);
    buffer_size_ = want;
  }
  char* const buffer = buffer_.get();
  const std::size_t got = TRY(file::read_at(fd, std::span<char>(buffer, want), state.position));
  state.position += got;
  return split_lines(state, std::string_view(buffer, got));
}

}  // namespace tracker_core::agent_logs::files
