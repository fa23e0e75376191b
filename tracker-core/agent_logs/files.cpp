#include "tracker-core/agent_logs/files.h"

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tracker-core/agent_logs/line_record.h"
#include "tracker-core/file.h"
#include "tracker-core/json.h"
#include "tracker-core/try.h"
#include "tracker-core/unicode.h"

namespace tracker_core::agent_logs::files {

namespace {

std::optional<fs::path> canonical_folder(const fs::path& p) {
  auto resolved = file::resolve(p);
  if (!resolved) return std::nullopt;
  const auto st = file::status(*resolved, file::Follow::Yes);
  if (!st || st->type != file::Type::Folder) return std::nullopt;
  return std::move(*resolved);
}

bool is_folder(const fs::path& p) {
  const auto st = file::status(p, file::Follow::Yes);
  return st && st->type == file::Type::Folder;
}

// ---- Paths as text ----

std::string text_of(const fs::path& p) { return json::repair_utf8(p.native()); }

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

std::string lower(std::string_view text) {
  // Most names are ASCII: no need to go through the full case rules.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? unicode::ascii_lower(text) : unicode::lower(text);
}

// ---- Roots ----

class RootList {
 public:
  void add(fs::path p) {
    for (const auto& have : paths_)
      if (same_path(have, p)) return;
    paths_.push_back(std::move(p));
  }
  std::vector<fs::path> take() { return std::move(paths_); }

 private:
  std::vector<fs::path> paths_;
};

class Env {
 public:
  explicit Env(const EnvLookup& lookup) : lookup_(lookup) {}
  // The untrimmed text of a variable whose trimmed text is not empty.
  std::optional<std::string> set(std::string_view name) const {
    if (!lookup_) return std::nullopt;
    auto v = lookup_(name);
    if (!v || trim_space(*v).empty()) return std::nullopt;
    return v;
  }
  fs::path set_or(std::string_view name, fs::path fallback) const {
    auto v = set(name);
    return v ? fs::path(*v) : std::move(fallback);
  }
  // Each trimmed, non-empty piece of a comma-separated list.
  std::vector<std::string> list(std::string_view name) const {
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

 private:
  const EnvLookup& lookup_;
};

fs::path under(const fs::path& p, const std::string& name) { return last_component(p) == name ? p : p / name; }

// "~" and any separators after it stand for the home folder.
fs::path expand_tilde(const std::string& text, const fs::path& home) {
  if (!text.starts_with('~')) return fs::path(text);
  std::string_view rest = std::string_view(text).substr(1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  return home / fs::path(std::string(rest));
}

constexpr std::string_view EDITORS[] = {
    "Code", "Code - Insiders", "Cursor", "Windsurf", "VSCodium", "Positron", "Antigravity", "Kiro", "Trae", "Trae CN",
    "CodeBuddy",
};

std::string_view extension_id(LogFormat format) {
  switch (format) {
    case LogFormat::Cline: return "saoudrizwan.claude-dev";
    case LogFormat::RooCode: return "rooveterinaryinc.roo-cline";
    default: return "kilocode.kilo-code";
  }
}

// ---- Walking ----

void walk(LogFormat format, const fs::path& root, file::Folder& folder, std::vector<std::string>& relative,
          int max_depth, int depth, std::vector<ListedFile>& out) {
  if (depth >= max_depth) return;
  while (auto e = folder.next()) {
    const std::string name = e->name;
    switch (e->type) {
      case file::Type::Folder: {
        auto sub = file::Folder::open(folder.at(), name.c_str(), file::Follow::No);
        if (!sub) break;
        relative.push_back(name);
        walk(format, root, *sub, relative, max_depth, depth + 1, out);
        relative.pop_back();
        break;
      }
      case file::Type::File: {
        fs::path rel;
        for (const auto& part : relative) rel /= part;
        rel /= name;
        if (!is_log_file(format, rel)) break;
        // The listing may have read the status already.
        const auto st = e->status ? file::Result<file::Status>(*e->status)
                                  : file::status(folder.at(), name.c_str(), file::Follow::No);
        out.push_back({root / rel, st ? st->size : 0});
        break;
      }
      default: break;
    }
  }
}

void find_claude_folders(const fs::path& folder, int depth, int& budget, std::vector<fs::path>& out) {
  if (depth >= DESKTOP_SEARCH_DEPTH || budget <= 0) return;
  // The base folders themselves may be links.
  auto dir = file::Folder::open(file::WORKING_FOLDER, folder.c_str(), depth == 0 ? file::Follow::Yes : file::Follow::No);
  if (!dir) return;
  while (auto e = dir->next()) {
    if (e->type != file::Type::Folder) continue;
    if (budget <= 0) break;
    --budget;
    const fs::path entry = folder / e->name;
    if (std::strcmp(e->name, ".claude") == 0) {
      if (is_folder(entry / "projects")) out.push_back(entry / "projects");
    } else {
      find_claude_folders(entry, depth + 1, budget, out);
    }
  }
}

// ---- Lines ----

// A line of text with room for the JSON parser's padding after it.
std::string padded_line(std::string_view bytes) {
  while (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  std::string line;
  if (simdjson::validate_utf8(bytes.data(), bytes.size())) {
    line.reserve(bytes.size() + LINE_PADDING);
    line.assign(bytes);
  } else {
    line = json::repair_utf8(bytes);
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

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

std::vector<fs::path> log_roots(LogFormat format, const fs::path& home, const EnvLookup& lookup) {
  const Env env(lookup);
  RootList roots;
  const fs::path appdata = env.set_or("APPDATA", home / "AppData" / "Roaming");
  const fs::path config = env.set_or("XDG_CONFIG_HOME", home / ".config");
  const fs::path app_support = home / "Library" / "Application Support";

  switch (format) {
    case LogFormat::ClaudeCode:
      for (const auto& p : env.list("CLAUDE_CONFIG_DIR")) roots.add(under(p, "projects"));
      roots.add(home / ".claude" / "projects");
      roots.add(config / "claude" / "projects");
      roots.add(home / ".config" / "claude" / "projects");
      break;
    case LogFormat::Codex:
      for (const auto& p : env.list("CODEX_HOME")) roots.add(under(p, "sessions"));
      roots.add(home / ".codex" / "sessions");
      break;
    case LogFormat::GeminiCli:
      if (auto v = env.set("GEMINI_CLI_HOME")) roots.add(fs::path(*v) / ".gemini" / "tmp");
      roots.add(home / ".gemini" / "tmp");
      break;
    case LogFormat::CopilotCli:
      if (auto v = env.set("COPILOT_HOME")) roots.add(under(*v, "session-state"));
      roots.add(home / ".copilot" / "session-state");
      break;
    case LogFormat::Cline:
    case LogFormat::RooCode:
    case LogFormat::KiloCode: {
      const fs::path ext(extension_id(format));
      for (const auto& base : {appdata, app_support, config})
        for (const auto editor : EDITORS) roots.add(base / editor / "User" / "globalStorage" / ext / "tasks");
      roots.add(home / ".vscode-server" / "data" / "User" / "globalStorage" / ext / "tasks");
      roots.add(home / ".vscode-server-insiders" / "data" / "User" / "globalStorage" / ext / "tasks");
      if (format == LogFormat::Cline) {
        fs::path data = home / ".cline" / "data";
        if (auto v = env.set("CLINE_DATA_DIR")) data = *v;
        else if (auto d = env.set("CLINE_DIR")) data = fs::path(*d) / "data";
        roots.add(data / "tasks");
        if (auto v = env.set("CLINE_SESSION_DATA_DIR")) roots.add(*v);
        roots.add(data / "sessions");
      }
      break;
    }
    case LogFormat::Opencode:
    case LogFormat::KiloCli: {
      const std::string name = format == LogFormat::Opencode ? "opencode" : "kilo";
      fs::path share = home / ".local" / "share";
      // A relative XDG_DATA_HOME is invalid by its definition and is ignored.
      if (auto v = env.set("XDG_DATA_HOME"); v && fs::path(*v).is_absolute()) share = *v;
      roots.add(share / name);
      roots.add(home / ".local" / "share" / name);
      if (format == LogFormat::KiloCli) roots.add(appdata / "kilo");
      break;
    }
    case LogFormat::QwenCode: {
      std::vector<fs::path> bases;
      if (auto v = env.set("QWEN_HOME")) bases.emplace_back(*v);
      if (auto v = env.set("QWEN_RUNTIME_DIR")) bases.emplace_back(*v);
      bases.push_back(home / ".qwen");
      for (const auto& base : bases) {
        roots.add(base / "projects");
        roots.add(base / "tmp");
      }
      break;
    }
    case LogFormat::KimiCli: {
      const fs::path runtime =
          fs::path("kimi-desktop") / "daimon-share" / "daimon" / "runtime" / "kimi-code" / "home" / "sessions";
      roots.add(env.set_or("KIMI_SHARE_DIR", home / ".kimi") / "sessions");
      roots.add(env.set_or("KIMI_CODE_HOME", home / ".kimi-code") / "sessions");
      roots.add(appdata / runtime);
      roots.add(app_support / runtime);
      break;
    }
    case LogFormat::Pi: {
      fs::path agent = home / ".pi" / "agent";
      if (auto v = env.set("PI_CODING_AGENT_DIR")) agent = expand_tilde(*v, home);
      roots.add(agent / "sessions");
      if (auto v = env.set("PI_CODING_AGENT_SESSION_DIR")) roots.add(*v);
      roots.add(home / ".pi" / "agent" / "sessions");
      roots.add(home / ".omp" / "agent" / "sessions");
      roots.add(home / ".omo" / "agent" / "sessions");
      roots.add(home / ".senpi" / "agent" / "sessions");
      break;
    }
    case LogFormat::GrokBuild:
      roots.add(env.set_or("GROK_HOME", home / ".grok") / "sessions");
      break;
  }
  return roots.take();
}

std::vector<fs::path> existing_roots(LogFormat format, const fs::path& home, const EnvLookup& env) {
  std::vector<fs::path> out;
  for (const auto& candidate : log_roots(format, home, env)) {
    auto resolved = canonical_folder(candidate);
    if (resolved && std::find(out.begin(), out.end(), *resolved) == out.end()) out.push_back(std::move(*resolved));
  }
  return out;
}

std::vector<fs::path> desktop_roots(const fs::path& home, const EnvLookup& lookup) {
  const Env env(lookup);
  std::vector<fs::path> bases;
  if (auto v = env.set("APPDATA")) bases.push_back(fs::path(*v) / "Claude");
  bases.push_back(home / "AppData" / "Roaming" / "Claude");
  bases.push_back(home / "Library" / "Application Support" / "Claude");
  bases.push_back(home / ".config" / "Claude");

  int budget = DESKTOP_SEARCH_BUDGET;
  std::vector<fs::path> found;
  for (const auto& base : bases) {
    find_claude_folders(base / "claude-code-sessions", 0, budget, found);
    find_claude_folders(base / "local-agent-mode-sessions", 0, budget, found);
  }
  std::vector<fs::path> out;
  for (const auto& p : found) {
    auto resolved = canonical_folder(p);
    if (resolved && std::find(out.begin(), out.end(), *resolved) == out.end()) out.push_back(std::move(*resolved));
  }
  return out;
}

int LogFiles::max_depth(LogFormat format) {
  switch (format) {
    case LogFormat::Cline:
    case LogFormat::RooCode:
    case LogFormat::KiloCode: return 2;
    case LogFormat::Opencode:
    case LogFormat::KiloCli: return 1;
    default: return 5;
  }
}

std::vector<ListedFile> LogFiles::list(LogFormat format, std::span<const fs::path> roots) {
  std::vector<ListedFile> out;
  for (const auto& root : roots) {
    auto dir = file::Folder::open(file::WORKING_FOLDER, root.c_str(), file::Follow::Yes);
    if (!dir) continue;
    std::vector<std::string> relative;
    walk(format, root, *dir, relative, max_depth(format), 0, out);
  }
  return out;
}

bool is_log_file(LogFormat format, const fs::path& relative) {
  std::vector<std::string> parts;
  for (const auto& c : components(relative)) parts.push_back(lower(json::repair_utf8(c)));
  const std::size_t n = parts.size();
  if (n == 0) return false;
  const std::string_view name = parts.back();
  const bool jsonl = name.ends_with(".jsonl");

  switch (format) {
    case LogFormat::ClaudeCode: return jsonl && n >= 2 && n <= 4;
    case LogFormat::Codex: return jsonl && name.starts_with("rollout-") && n == 4;
    case LogFormat::GeminiCli:
    case LogFormat::QwenCode: return jsonl && (n == 3 || n == 4) && parts[1] == "chats";
    case LogFormat::CopilotCli: return n == 2 && name == "events.jsonl";
    case LogFormat::KimiCli: return n >= 3 && n <= 5 && name == "wire.jsonl";
    case LogFormat::Pi:
      return jsonl && std::none_of(parts.begin(), parts.end(), [](const auto& p) { return p == "subagent-artifacts"; });
    case LogFormat::GrokBuild: return n == 3 && name == "updates.jsonl";
    case LogFormat::Cline:
    case LogFormat::RooCode:
    case LogFormat::KiloCode:
      if (n != 2 || parts[0].starts_with('_')) return false;
      return name == "ui_messages.json" || (format == LogFormat::Cline && name == parts[0] + ".messages.json");
    case LogFormat::Opencode:
    case LogFormat::KiloCli: {
      if (n != 1) return false;
      const std::string_view base = format == LogFormat::Opencode ? "opencode" : "kilo";
      if (name.size() < base.size() + 3 || !name.starts_with(base) || !name.ends_with(".db")) return false;
      std::string_view middle = name.substr(base.size(), name.size() - base.size() - 3);
      if (middle.empty()) return true;
      if (middle.front() != '-') return false;
      middle.remove_prefix(1);
      return std::all_of(middle.begin(), middle.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
      });
    }
  }
  return false;
}

SessionKey session_of(LogFormat format, const fs::path& path) {
  const fs::path parent = path.parent_path();
  const std::string parent_name = json::repair_utf8(parent.filename().native());
  if (format == LogFormat::ClaudeCode && parent.filename() == "subagents")
    return {text_of(parent.parent_path()) + ".jsonl", true};
  if (format == LogFormat::GeminiCli) {
    if (parent.filename() == "chats") {
      const std::string stem = json::repair_utf8(path.stem().native());
      const auto dash = stem.rfind('-');
      const std::string_view last = dash == std::string::npos ? std::string_view(stem) : std::string_view(stem).substr(dash + 1);
      return {text_of(parent) + "/" + std::string(first_chars(last, 8)), false};
    }
    return {text_of(parent.parent_path()) + "/" + std::string(first_chars(parent_name, 8)), true};
  }
  return {text_of(path), false};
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
  for (const auto& f : files) files_[f.path.native()] = Following{f.size, {}, false};
}

const Following* Tail::find(const fs::path& path) const {
  auto it = files_.find(path.native());
  return it == files_.end() ? nullptr : &it->second;
}

std::expected<std::vector<std::string>, std::error_code> Tail::new_lines(const fs::path& path) {
  Following& state = files_[path.native()];
  const auto error = [](int code) { return std::unexpected(std::error_code(code, std::system_category())); };

  // Reopened at every read: without following a link and without blocking,
  // so a file replaced by a link or a FIFO is refused rather than read.
  const auto fd = TRY(file::open_read(path));
  const auto st = TRY(file::status(fd));
  if (st.type != file::Type::File) return error(st.type == file::Type::Folder ? EISDIR : EINVAL);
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
