#include "tracker-core/agent_logs/formats.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tracker-core/agent_logs/claude_code.h"
#include "tracker-core/agent_logs/codex.h"
#include "tracker-core/agent_logs/copilot_cli.h"
#include "tracker-core/agent_logs/gemini_cli.h"
#include "tracker-core/agent_logs/grok_build.h"
#include "tracker-core/agent_logs/kimi_cli.h"
#include "tracker-core/agent_logs/pi.h"
#include "tracker-core/agent_logs/qwen_code.h"
#include "tracker-core/agent_logs/stores.h"
#include "tracker-core/agent_logs/tasks.h"
#include "tracker-core/file.h"
#include "tracker-core/unicode.h"

namespace tracker_core::agent_logs {

std::optional<LineFacts> LineReader::read(std::string_view line) {
  std::string padded;
  padded.reserve(line.size() + LINE_PADDING);
  padded.assign(line);
  return read(PaddedLine{padded});
}

namespace {

using files::Env;
using files::RelativePath;
using files::RootList;

// ---- Line readers ----

// A format whose reader keeps state per file: one Session per followed file.
template <class Session>
std::unique_ptr<LineReader> session_reader() {
  struct Reader final : LineReader {
    Session session;
    std::optional<LineFacts> read(PaddedLine line) override { return session.read(line); }
    void find_sessions_with(files::FindSessionFile find) override {
      if constexpr (requires { session.find_sessions_with(std::move(find)); })
        session.find_sessions_with(std::move(find));
    }
    void name_file(const fs::path& path) override {
      if constexpr (requires { session.name_file(path); }) session.name_file(path);
    }
  };
  return std::make_unique<Reader>();
}

// A format whose lines are read alone.
template <std::optional<LineFacts> (*READ)(PaddedLine)>
std::unique_ptr<LineReader> stateless_reader() {
  struct Reader final : LineReader {
    std::optional<LineFacts> read(PaddedLine line) override { return READ(line); }
  };
  return std::make_unique<Reader>();
}

// Task files are read whole whatever their entries' times.
void task_file(LogFormat format, const fs::path& path, std::int64_t, const FactsSink& sink) {
  for (const LineFacts& facts : tasks::read(format, path)) sink(facts);
}

// ---- Roots ----

struct Bases {
  fs::path appdata;
  fs::path config;
  fs::path app_support;

  Bases(const fs::path& home, const Env& env)
      : appdata(env.set_or("APPDATA", home / "AppData" / "Roaming")),
        config(env.set_or("XDG_CONFIG_HOME", home / ".config")),
        app_support(home / "Library" / "Application Support") {}
};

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

// The task folders of an editor extension, in every editor and remote server.
void extension_roots(std::string_view extension_id, const fs::path& home, const Env& env, RootList& out) {
  const Bases b(home, env);
  const fs::path ext(extension_id);
  for (const auto& base : {b.appdata, b.app_support, b.config})
    for (const auto editor : EDITORS) out.add(base / editor / "User" / "globalStorage" / ext / "tasks");
  out.add(home / ".vscode-server" / "data" / "User" / "globalStorage" / ext / "tasks");
  out.add(home / ".vscode-server-insiders" / "data" / "User" / "globalStorage" / ext / "tasks");
}

// The folder of an opencode-like program's database under the data home.
void data_home_roots(const std::string& name, const fs::path& home, const Env& env, RootList& out) {
  fs::path share = home / ".local" / "share";
  // A relative XDG_DATA_HOME is invalid by its definition and is ignored.
  if (auto v = env.set("XDG_DATA_HOME"); v && fs::path(*v).is_absolute()) share = *v;
  out.add(share / name);
  out.add(home / ".local" / "share" / name);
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
      if (files::is_folder(entry / "projects")) out.push_back(entry / "projects");
    } else {
      find_claude_folders(entry, depth + 1, budget, out);
    }
  }
}

// ---- Log files ----

bool task_file_name(LogFormat format, RelativePath p) {
  if (p.depth() != 2 || p.parts[0].starts_with('_')) return false;
  return p.name() == "ui_messages.json" || (format == LogFormat::Cline && p.name() == p.parts[0] + ".messages.json");
}

// "<base>.db" or "<base>-<channel>.db" directly in the root.
bool store_name(std::string_view base, RelativePath p) {
  const std::string_view name = p.name();
  if (p.depth() != 1) return false;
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

// ---- Sessions ----

// A sub-agent's file belongs to the session of the file beside its folder.
SessionKey claude_code_session(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.filename() == "subagents") return {files::text_of(parent.parent_path()) + ".jsonl", true};
  return {files::text_of(path), false};
}

// A chat is named by the first 8 characters of the last part of its file's
// name; a sub-agent's chat lies in a folder named after it.
SessionKey gemini_cli_session(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.filename() == "chats") {
    const std::string stem = files::text_of(path.stem());
    const auto dash = stem.rfind('-');
    const std::string_view last = dash == std::string::npos ? std::string_view(stem) : std::string_view(stem).substr(dash + 1);
    return {files::text_of(parent) + "/" + std::string(unicode::first_chars(last, 8)), false};
  }
  const std::string parent_name = files::text_of(parent.filename());
  return {files::text_of(parent.parent_path()) + "/" + std::string(unicode::first_chars(parent_name, 8)), true};
}

// ---- The table ----

constexpr std::array<FormatRow, FORMAT_COUNT> FORMATS = {{
    {
        .format = LogFormat::ClaudeCode,
        .id = "claude_code",
        .judged = Judged::Yes,
        .roots =
            [](const fs::path& home, const Env& env, RootList& out) {
              for (const auto& p : env.list("CLAUDE_CONFIG_DIR")) out.add(files::under(p, "projects"));
              out.add(home / ".claude" / "projects");
              out.add(Bases(home, env).config / "claude" / "projects");
              out.add(home / ".config" / "claude" / "projects");
            },
        .found_roots = desktop_roots,
        .is_log_file = [](RelativePath p) { return p.jsonl() && p.depth() >= 2 && p.depth() <= 4; },
        .session_of = claude_code_session,
        .line_reader = stateless_reader<claude_code::read>,
    },
    {
        .format = LogFormat::Codex,
        .id = "codex",
        .judged = Judged::Yes,
        .roots =
            [](const fs::path& home, const Env& env, RootList& out) {
              for (const auto& p : env.list("CODEX_HOME")) out.add(files::under(p, "sessions"));
              out.add(home / ".codex" / "sessions");
            },
        .is_log_file = [](RelativePath p) { return p.jsonl() && p.name().starts_with("rollout-") && p.depth() == 4; },
        .file_of_session = codex::rollout_of,
        .line_reader = session_reader<codex::Session>,
    },
    {
        .format = LogFormat::GeminiCli,
        .id = "gemini_cli",
        .judged = Judged::Yes,
        .running = Running::Always,
        .roots =
            [](const fs::path& home, const Env& env, RootList& out) {
              if (auto v = env.set("GEMINI_CLI_HOME")) out.add(fs::path(*v) / ".gemini" / "tmp");
              out.add(home / ".gemini" / "tmp");
            },
        .is_log_file = [](RelativePath p) { return p.jsonl() && (p.depth() == 3 || p.depth() == 4) && p.parts[1] == "chats"; },
        .session_of = gemini_cli_session,
        .line_reader = session_reader<gemini_cli::Session>,
    },
    {
        .format = LogFormat::CopilotCli,
        .id = "copilot_cli",
        .judged = Judged::Yes,
        .roots =
            [](const fs::path& home, const Env& env, RootList& out) {
              if (auto v = env.set("COPILOT_HOME")) out.add(files::under(*v, "session-state"));
              out.add(home / ".copilot" / "session-state");
            },
        .is_log_file = [](RelativePath p) { return p.depth() == 2 && p.name() == "events.jsonl"; },
        .line_reader = session_reader<copilot_cli::Session>,
    },
    {
        .format = LogFormat::Cline,
        .id = "cline",
        .reading = Reading::WholeFile,
        .max_depth = 2,
        .roots =
            [](const fs::path& home, const Env& env, RootList& out) {
              extension_roots("saoudrizwan.claude-dev", home, env, out);
              // The command-line program's own folders.
              fs::path data = home / ".cline" / "data";
              if (auto v = env.set("CLINE_DATA_DIR")) data = *v;
              else if (auto d = env.set("CLINE_DIR")) data = fs::path(*d) / "data";
              out.add(data / "tasks");
              if (auto v = env.set("CLINE_SESSION_DATA_DIR")) out.add(*v);
              out.add(data / "sessions");
            },
        .is_log_file = [](RelativePath p) { return task_file_name(LogFormat::Cline, p); },
        .read_file = task_file,
    },
    {
        .format = LogFormat::RooCode,
        .id = "roo_code",
        .reading = Reading::WholeFile,
        .max_depth = 2,
        .roots = [](const fs::path& home, const Env& env,
                    RootList& out) { extension_roots("rooveterinaryinc.roo-cline", home, env, out); },
        .is_log_file = [](RelativePath p) { return task_file_name(LogFormat::RooCode, p); },
        .read_file = task_file,
    },
    {
        .format = LogFormat::KiloCode,
        .id = "kilo_code",
        .reading = Reading::WholeFile,
        .max_depth = 2,
        .roots = [](const fs::path& home, const Env& env,
                    RootList& out) { extension_roots("kilocode.kilo-code", home, env, out); },
        .is_log_file = [](RelativePath p) { return task_file_name(LogFormat::KiloCode, p); },
        .read_file = task_file,
    },
    {
        .format = LogFormat::Opencode,
        .id = "opencode",
        .reading = Reading::WholeFile,
        .reread = Reread::EveryListing,
        .max_depth = 1,
        .roots = [](const fs::path& home, const Env& env, RootList& out) { data_home_roots("opencode", home, env, out); },
        .is_log_file = [](RelativePath p) { return store_name("opencode", p); },
        .read_file = stores::read_each,
    },
    {
        .format = LogFormat::KiloCli,
        .id = "kilo_cli",
        .reading = Reading::WholeFile,
        .reread = Reread::EveryListing,
        .max_depth = 1,
        .roots =
            [](const fs::path& home, const Env& env, RootList& out) {
              data_home_roots("kilo", home, env, out);
              out.add(Bases(home, env).appdata / "kilo");
            },
        .is_log_file = [](RelativePath p) { return store_name("kilo", p); },
        .read_file = stores::read_each,
    },
    {
        .format = LogFormat::QwenCode,
        .id = "qwen_code",
        .roots =
            [](const fs::path& home, const Env& env, RootList& out) {
              std::vector<fs::path> bases;
              if (auto v = env.set("QWEN_HOME")) bases.emplace_back(*v);
              if (auto v = env.set("QWEN_RUNTIME_DIR")) bases.emplace_back(*v);
              bases.push_back(home / ".qwen");
              for (const auto& base : bases) {
                out.add(base / "projects");
                out.add(base / "tmp");
              }
            },
        .is_log_file = [](RelativePath p) { return p.jsonl() && (p.depth() == 3 || p.depth() == 4) && p.parts[1] == "chats"; },
        .line_reader = stateless_reader<qwen_code::read>,
    },
    {
        .format = LogFormat::KimiCli,
        .id = "kimi_cli",
        .roots =
            [](const fs::path& home, const Env& env, RootList& out) {
              const Bases b(home, env);
              const fs::path runtime =
                  fs::path("kimi-desktop") / "daimon-share" / "daimon" / "runtime" / "kimi-code" / "home" / "sessions";
              out.add(env.set_or("KIMI_SHARE_DIR", home / ".kimi") / "sessions");
              out.add(env.set_or("KIMI_CODE_HOME", home / ".kimi-code") / "sessions");
              out.add(b.appdata / runtime);
              out.add(b.app_support / runtime);
            },
        .is_log_file = [](RelativePath p) { return p.depth() >= 3 && p.depth() <= 5 && p.name() == "wire.jsonl"; },
        .line_reader = session_reader<kimi_cli::Session>,
    },
    {
        .format = LogFormat::Pi,
        .id = "pi",
        .roots =
            [](const fs::path& home, const Env& env, RootList& out) {
              fs::path agent = home / ".pi" / "agent";
              if (auto v = env.set("PI_CODING_AGENT_DIR")) agent = expand_tilde(*v, home);
              out.add(agent / "sessions");
              if (auto v = env.set("PI_CODING_AGENT_SESSION_DIR")) out.add(*v);
              out.add(home / ".pi" / "agent" / "sessions");
              out.add(home / ".omp" / "agent" / "sessions");
              out.add(home / ".omo" / "agent" / "sessions");
              out.add(home / ".senpi" / "agent" / "sessions");
            },
        .is_log_file =
            [](RelativePath p) {
              return p.jsonl() &&
                     std::none_of(p.parts.begin(), p.parts.end(), [](const auto& s) { return s == "subagent-artifacts"; });
            },
        .line_reader = session_reader<pi::Session>,
    },
    {
        .format = LogFormat::GrokBuild,
        .id = "grok_build",
        .roots = [](const fs::path& home, const Env& env,
                    RootList& out) { out.add(env.set_or("GROK_HOME", home / ".grok") / "sessions"); },
        .is_log_file = [](RelativePath p) { return p.depth() == 3 && p.name() == "updates.jsonl"; },
        .line_reader = session_reader<grok_build::Session>,
    },
}};

constexpr bool rows_in_format_order() {
  for (std::size_t i = 0; i < FORMATS.size(); ++i)
    if (static_cast<std::size_t>(FORMATS[i].format) != i) return false;
  return true;
}
static_assert(rows_in_format_order(), "one row per format, in format order");

}  // namespace

std::span<const FormatRow> format_rows() { return FORMATS; }

const FormatRow& format_row(LogFormat format) { return FORMATS[static_cast<std::size_t>(format)]; }

bool has_reader(LogFormat format) {
  const FormatRow& row = format_row(format);
  return row.line_reader != nullptr || row.read_file != nullptr;
}

std::string_view to_text(LogFormat format) { return format_row(format).id; }

std::optional<LogFormat> log_format_from_text(std::string_view text) {
  for (const FormatRow& row : FORMATS)
    if (row.id == text) return row.format;
  return std::nullopt;
}

std::vector<fs::path> log_roots(LogFormat format, const fs::path& home, const files::EnvLookup& env) {
  RootList out;
  format_row(format).roots(home, Env(env), out);
  return out.take();
}

std::vector<fs::path> existing_roots(LogFormat format, const fs::path& home, const files::EnvLookup& env) {
  return files::canonical_folders(log_roots(format, home, env));
}

std::vector<fs::path> desktop_roots(const fs::path& home, const files::EnvLookup& lookup) {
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
  return files::canonical_folders(found);
}

bool is_log_file(LogFormat format, const fs::path& relative) {
  std::vector<std::string> parts;
  for (const auto& c : relative) {
    const std::string& s = c.native();
    // As files::same_path reads a path: no empty part, no "." after the first.
    if (s.empty() || (s == "." && !parts.empty())) continue;
    parts.push_back(files::lower_name(s));
  }
  if (parts.empty()) return false;
  return format_row(format).is_log_file(RelativePath{parts});
}

SessionKey session_of(LogFormat format, const fs::path& path) {
  const auto session = format_row(format).session_of;
  return session ? session(path) : SessionKey{files::text_of(path), false};
}

std::vector<files::ListedFile> list_log_files(LogFormat format, std::span<const fs::path> roots,
                                              const files::Tail* followed) {
  const FormatRow& row = format_row(format);
  return files::list(roots, row.max_depth, row.is_log_file, followed);
}

}  // namespace tracker_core::agent_logs
