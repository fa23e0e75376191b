// Measuring tool: writes a home folder of generated coding-agent session
// logs for agent_log_sums (and other tools that read such logs) to read; see
// claude_code_log.h and agent_log_corpus.h for what a log holds. The same
// arguments always write the same bytes.
//
//   agent_log_home --out DIR [--format ID] [--mb TOTAL] [--files N]
//
// Writes N sessions (default 24) of about TOTAL/N MB each (default TOTAL
// 256) of one format (default claude_code) where that agent keeps them under
// DIR, a day apart, with ids of their own. The formats: claude_code, codex,
// gemini_cli, qwen_code, copilot_cli, pi, kimi_cli, grok_build; opencode and
// kilo_cli (one database of N sessions); copilot_shutdowns (N Copilot CLI
// sessions of a start and a shutdown line only: the lines every tool reads).

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>

#include "bench/agent_log_corpus.h"
#include "tracker-core/sqlite.h"

namespace {

namespace fs = std::filesystem;
using namespace bench_support;

constexpr std::int64_t DAY_MS = 86'400'000;

// One session a day for a year, then more on the same days a quarter of an
// hour apart: thousands of sessions stay in the past, where every tool
// counts them on their own day.
std::int64_t session_start(std::uint64_t i) {
  constexpr std::uint64_t DAYS = 365;
  return CLAUDE_CODE_START_MS + static_cast<std::int64_t>(i % DAYS) * DAY_MS +
         static_cast<std::int64_t>(i / DAYS) * (DAY_MS / 96);
}

int usage() {
  std::cerr << "usage: agent_log_home --out DIR [--format ID] [--mb TOTAL] [--files N]\n";
  return 2;
}

// One session's log file of a line format: where it lies below the home and
// what it holds.
struct Session {
  std::uint64_t index;
  std::size_t bytes;
  unsigned seed;
  std::string ids;
  std::int64_t start_ms;
};

std::string day_folder(std::int64_t ms) {
  const std::string day = iso(ms).substr(0, 10);  // YYYY-MM-DD
  return day.substr(0, 4) + "/" + day.substr(5, 2) + "/" + day.substr(8, 2);
}

std::string stamp(std::int64_t ms) {
  std::string s = iso(ms).substr(0, 19);  // YYYY-MM-DDThh:mm:ss
  for (char& c : s)
    if (c == ':') c = '-';
  return s;
}

struct LineFormat {
  std::string_view id;
  std::function<fs::path(const Session&)> path;
  std::function<std::string(const Session&)> log;
};

const LineFormat LINE_FORMATS[] = {
    {"claude_code",
     [](const Session& s) {
       return fs::path(".claude/projects") / ("-home-dev-project" + std::to_string(s.index % 4)) /
              ("session-" + std::to_string(s.index) + ".jsonl");
     },
     [](const Session& s) { return claude_code_log(s.bytes, s.seed, s.ids, s.start_ms); }},
    {"codex",
     [](const Session& s) {
       return fs::path(".codex/sessions") / day_folder(s.start_ms) /
              ("rollout-" + stamp(s.start_ms) + "-" + uuid_of(s.ids, 0) + ".jsonl");
     },
     [](const Session& s) { return codex_log(s.bytes, s.seed, s.ids, s.start_ms); }},
    {"gemini_cli",
     [](const Session& s) {
       return fs::path(".gemini/tmp") / ("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a0" +
                                         std::to_string(s.index % 4)) /
              "chats" / ("session-" + stamp(s.start_ms).substr(0, 16) + "-" + uuid_of(s.ids, 0).substr(0, 8) + ".jsonl");
     },
     [](const Session& s) { return gemini_log(s.bytes, s.seed, s.ids, s.start_ms); }},
    {"qwen_code",
     [](const Session& s) {
       return fs::path(".qwen/projects") / ("-home-dev-project" + std::to_string(s.index % 4)) / "chats" /
              (uuid_of(s.ids, 0) + ".jsonl");
     },
     [](const Session& s) { return qwen_log(s.bytes, s.seed, s.ids, s.start_ms); }},
    {"copilot_cli",
     [](const Session& s) { return fs::path(".copilot/session-state") / uuid_of(s.ids, 0) / "events.jsonl"; },
     [](const Session& s) { return copilot_log(s.bytes, s.seed, s.ids, s.start_ms); }},
    {"copilot_shutdowns",
     [](const Session& s) { return fs::path(".copilot/session-state") / uuid_of(s.ids, 0) / "events.jsonl"; },
     [](const Session& s) { return copilot_log(s.bytes, s.seed, s.ids, s.start_ms, CopilotLines::StartAndShutdown); }},
    {"pi",
     [](const Session& s) {
       return fs::path(".pi/agent/sessions") / ("--home-dev-project" + std::to_string(s.index % 4) + "--") /
              (stamp(s.start_ms) + "-000Z_" + uuid_of(s.ids, 0) + ".jsonl");
     },
     [](const Session& s) { return pi_log(s.bytes, s.seed, s.ids, s.start_ms); }},
    {"kimi_cli",
     [](const Session& s) {
       return fs::path(".kimi/sessions") / ("8c6f0a1b2c3d4e5f6a7b8c9d0e1f2a3" + std::to_string(s.index % 4)) /
              uuid_of(s.ids, 0) / "wire.jsonl";
     },
     [](const Session& s) { return kimi_log(s.bytes, s.seed, s.ids, s.start_ms); }},
    {"grok_build",
     [](const Session& s) {
       return fs::path(".grok/sessions") / ("-home-dev-project" + std::to_string(s.index % 4)) / uuid_of(s.ids, 0) /
              "updates.jsonl";
     },
     [](const Session& s) { return grok_log(s.bytes, s.seed, s.ids, s.start_ms); }},
};

// A store of the given sessions' messages, laid out as opencode's: a table
// of sessions and one of messages with the message's JSON in "data".
int write_store(const fs::path& file, std::uint64_t sessions, std::size_t bytes) {
  namespace sql = tracker_core::sqlite;
  fs::create_directories(file.parent_path());
  fs::remove(file);
  auto db = sql::Connection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) {
    std::cerr << "Couldn't create " << file << ": " << db.error().text() << '\n';
    return 1;
  }
  const auto check = [&](const sql::Done& done) {
    if (!done) std::cerr << "Couldn't write " << file << ": " << done.error().text() << '\n';
    return done.has_value();
  };
  if (!check(db->exec("PRAGMA journal_mode = WAL; "
                      "CREATE TABLE session (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, title TEXT NOT NULL, "
                      "time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL); "
                      "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, time_created INTEGER NOT "
                      "NULL, time_updated INTEGER NOT NULL, data TEXT NOT NULL); "
                      "CREATE INDEX message_session_idx ON message (session_id); BEGIN")))
    return 1;
  auto insert_session = db->prepare("INSERT INTO session VALUES (?1, ?2, ?3, ?4, ?5)");
  auto insert_message = db->prepare("INSERT INTO message VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert_session || !insert_message) return 1;
  std::mt19937 rng(14);
  for (std::uint64_t i = 0; i < sessions; ++i) {
    const std::string session = "s" + std::to_string(i) + "_";
    const std::int64_t start = session_start(i);
    if (!check(insert_session->bind_all("ses_" + session, std::string("prj_1"), std::string("Fixing the build"), start,
                                        start)) ||
        !check(insert_session->run()))
      return 1;
    insert_session->reset();
    std::size_t written = 0;
    for (int n = 0; written < bytes; ++n) {
      const std::int64_t at = start + std::int64_t{n} * 1500;
      const std::string data = store_message(rng, n, session, at);
      written += data.size();
      if (!check(insert_message->bind_all("msg_" + session + std::to_string(n), "ses_" + session, at, at, data)) ||
          !check(insert_message->run()))
        return 1;
      insert_message->reset();
    }
  }
  return check(db->exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)")) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  std::string format = "claude_code";
  std::uint64_t mb = 256;
  std::uint64_t count = 24;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--out") out = argv[++i];
    else if (arg == "--format") format = argv[++i];
    else if (arg == "--mb") mb = std::stoull(argv[++i]);
    else if (arg == "--files") count = std::stoull(argv[++i]);
    else return usage();
  }
  if (out.empty() || count == 0) return usage();
  const std::size_t bytes = static_cast<std::size_t>(mb << 20) / count;

  if (format == "opencode") return write_store(fs::path(out) / ".local/share/opencode/opencode.db", count, bytes);
  if (format == "kilo_cli") return write_store(fs::path(out) / ".local/share/kilo/kilo.db", count, bytes);

  for (const LineFormat& f : LINE_FORMATS) {
    if (f.id != format) continue;
    for (std::uint64_t i = 0; i < count; ++i) {
      const Session s{i, bytes, static_cast<unsigned>(7 + i), "f" + std::to_string(i) + "_", session_start(i)};
      const fs::path file = fs::path(out) / f.path(s);
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary | std::ios::trunc) << f.log(s);
    }
    return 0;
  }
  std::cerr << "agent_log_home: no format " << format << '\n';
  return usage();
}
