// Measuring tool: runs the real agent-log watcher and readers over every log
// file under a home folder, whatever its age, each from its beginning, and
// counts every line whatever its time (as if watching had started before the
// oldest line). Prints one JSON line per token sum, then one line with the
// bytes read, the seconds taken and the speed in MB/s (10^6 bytes).
//
//   agent_log_sums --home DIR [--floor read|parse]
//
// With --floor, it does only what no reader can avoid over the same files:
// "read" reads every log file the watcher lists, in the watcher's pieces,
// each opened in the folder the listing holds open (of a store, steps
// through the JSON of every message row);
// "parse" does that and parses every line (every message's JSON) with
// simdjson. It prints the last line alone.
//
// The folder variables the watcher reads (CLAUDE_CONFIG_DIR, XDG_CONFIG_HOME,
// ...) are taken from the environment as the tracker takes them. The output
// is compared with other tools' sums over the same logs: keep it stable.

#include <simdjson.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "tracker-core/agent_logs/files.h"
#include "tracker-core/agent_logs/formats.h"
#include "tracker-core/agent_logs/watch.h"
#include "tracker-core/file.h"
#include "tracker-core/json.h"
#include "tracker-core/sqlite.h"

namespace {

using namespace tracker_core;
using namespace tracker_core::agent_logs;

int usage() {
  std::cerr << "usage: agent_log_sums --home DIR [--floor read|parse]\n";
  return 2;
}

enum class Floor : std::uint8_t { None, Read, Parse };

// Parses each complete line of the bytes; a line cut by the end of a read
// is finished with the next read's bytes.
class LineParses {
 public:
  void add(std::string_view bytes) {
    while (!bytes.empty()) {
      const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
      const std::size_t n = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data()) : bytes.size();
      pending_.append(bytes.substr(0, n));
      if (!nl) break;
      parse(pending_);
      pending_.clear();
      bytes.remove_prefix(n + 1);
    }
  }
  void end_of_file() {
    if (!pending_.empty()) parse(pending_);
    pending_.clear();
  }
  void parse(std::string_view text) {
    if (!text.empty()) ok_ += parser_.parse(text.data(), text.size(), true).error() == simdjson::SUCCESS;
  }
  std::uint64_t ok() const { return ok_; }

 private:
  simdjson::dom::parser parser_;
  std::string pending_;
  std::uint64_t ok_ = 0;
};

// Steps through the JSON of every message row of a store.
std::uint64_t floor_store(const std::filesystem::path& path, LineParses* parses) {
  namespace sql = tracker_core::sqlite;
  auto db = sql::Connection::open(path.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!db) return 0;
  std::uint64_t bytes = 0;
  for (const char* query : {"SELECT time_created, data FROM message", "SELECT time_created, data FROM session_message"}) {
    auto st = db->prepare(query);
    if (!st) continue;
    while (true) {
      auto row = st->step();
      if (!row || !*row) break;
      auto data = st->text(1);
      if (!data) break;
      bytes += data->size();
      if (parses) parses->parse(*data);
    }
  }
  return bytes;
}

// Reads (and parses) every file the watcher would list; the bytes read. A
// log file is opened relative to its folder, held open by the listing, read
// to its end and closed: all that reading the same bytes takes.
std::uint64_t floor_of(const std::filesystem::path& home, Floor floor) {
  const auto env = files::process_environment();
  auto buffer = std::make_unique_for_overwrite<char[]>(files::READ_PIECE_BYTES);
  LineParses parses;
  LineParses* parsing = floor == Floor::Parse ? &parses : nullptr;
  std::uint64_t bytes = 0;
  for (const FormatRow& row : format_rows()) {
    if (!has_reader(row.format)) continue;
    const auto roots = existing_roots(row.format, home, env);
    if (row.reread == Reread::EveryListing) {
      for (const files::ListedFile& listed : list_log_files(row.format, roots)) bytes += floor_store(listed.path, parsing);
      continue;
    }
    files::walk(roots, row.max_depth, row.is_log_file, [&](const files::Found& found) {
      const auto fd = file::open_read(found.folder, found.entry.name);
      if (!fd) return;
      while (true) {
        const auto got = file::read(*fd, std::span<char>(buffer.get(), files::READ_PIECE_BYTES));
        if (!got || *got == 0) break;
        if (parsing) parsing->add(std::string_view(buffer.get(), *got));
        bytes += *got;
      }
      if (parsing) parsing->end_of_file();
    });
  }
  return bytes;
}

// A text as a JSON string: written directly when nothing in it needs an
// escape (agent and model ids never do), else by the JSON writer.
void print_text(std::string& out, std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x80 && c != '"' && c != '\\';
  });
  if (!plain) {
    out += json::write(json::Out(std::string(text)));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

template <class Number>
void print_number(std::string& out, std::string_view key, Number n) {
  char digits[24];
  out += key;
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// One sum as a JSON line, as the JSON writer writes it: a corpus of many
// sessions has tens of thousands, which the writer's objects made a cost of
// their own.
void print_sum(std::string& out, const TokenSum& s) {
  print_number(out, "{\"bucketMs\":", s.bucket_ms);
  out += ",\"agent\":";
  print_text(out, s.agent);
  out += ",\"model\":";
  print_text(out, s.model);
  print_number(out, ",\"input\":", s.tokens.input);
  print_number(out, ",\"output\":", s.tokens.output);
  print_number(out, ",\"cacheRead\":", s.tokens.cache_read);
  print_number(out, ",\"cacheWrite\":", s.tokens.cache_write);
  print_number(out, ",\"cacheWrite1h\":", s.tokens.cache_write_1h);
  print_number(out, ",\"reasoning\":", s.tokens.reasoning);
  print_number(out, ",\"limitHits\":", s.limit_hits);
  out += "}\n";
}

// Divides by the scale last so the result is the double nearest the decimal
// (3 / 10.0 prints as 0.3, where 3 * 0.1 prints as 0.30000000000000004).
double rounded(double value, double scale) { return std::round(value * scale) / scale; }

}  // namespace

int main(int argc, char** argv) {
  std::string home;
  Floor floor = Floor::None;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--home" && i + 1 < argc) home = argv[++i];
    else if (arg.starts_with("--home=")) home = std::string(arg.substr(7));
    else if (arg == "--floor" && i + 1 < argc && std::string_view(argv[i + 1]) == "read") floor = Floor::Read, ++i;
    else if (arg == "--floor" && i + 1 < argc && std::string_view(argv[i + 1]) == "parse") floor = Floor::Parse, ++i;
    else return usage();
  }
  if (home.empty()) return usage();

  const auto print_last = [](std::uint64_t bytes, double seconds) {
    json::Out last = json::Out::object();
    last["bytesRead"] = bytes;
    last["seconds"] = rounded(seconds, 1000);
    last["mbPerSecond"] = seconds > 0 ? rounded(static_cast<double>(bytes) / 1e6 / seconds, 10) : 0.0;
    std::cout << json::write(last) << '\n';
  };
  if (floor != Floor::None) {
    const auto began = std::chrono::steady_clock::now();
    const std::uint64_t bytes = floor_of(home, floor);
    print_last(bytes, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    return 0;
  }

  const auto wall_now = std::chrono::system_clock::now();
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(wall_now.time_since_epoch()).count();

  const auto began = std::chrono::steady_clock::now();
  // Left to the process's end: taking apart every session's state, one
  // allocation at a time, is no part of reading the logs.
  AgentLogs& logs = *new AgentLogs;
  logs.start(home, files::process_environment(), now_ms, StartFrom::Beginning);
  // Each read takes at most a bounded slice of each file: read until a pass
  // leaves nothing behind.
  do logs.read(now_ms, 0, false, 0, {});
  while (logs.behind());
  const std::vector<TokenSum> sums = logs.take_tokens();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  // Written a piece at a time through one buffer: tens of thousands of sums
  // would otherwise take megabytes of fresh memory.
  constexpr std::size_t PIECE = std::size_t{64} << 10;
  std::string out;
  out.reserve(PIECE + 512);
  for (const TokenSum& s : sums) {
    print_sum(out, s);
    if (out.size() < PIECE) continue;
    std::cout << out;
    out.clear();
  }
  std::cout << out;
  print_last(logs.bytes_read(), seconds);
  return 0;
}
