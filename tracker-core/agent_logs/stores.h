#pragma once
// Reads the SQLite stores of opencode and Kilo CLI: every message of a
// session is a row whose "data" column holds the message as JSON with its
// model, provider and token counts. Each read opens the file read-only,
// takes the assistant messages since an instant from one snapshot and
// closes it again. Every usage is keyed by the message's moment, model,
// provider and counts, so a message read again unchanged counts once.
//
// Another program's database is opened so that nothing is ever created,
// written or locked for writing in its folder (see read).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracker-core/agent_logs/agent_logs.h"

namespace tracker_core::agent_logs::stores {

// The longest wait for another program's lock.
inline constexpr int BUSY_TIMEOUT_MS = 500;
// Model and provider texts longer than this are not read.
inline constexpr int MAX_NAME_CHARS = 120;

// One result row of the message query, in column order.
struct Row {
  std::optional<double> time;      // "$.time.created"
  std::optional<double> row_time;  // the "time_created" column
  std::optional<std::string> model;
  std::optional<std::string> provider;
  std::optional<double> input;
  std::optional<double> output;
  std::optional<double> reasoning;
  std::optional<double> cache_read;
  std::optional<double> cache_write;
  friend bool operator==(const Row&, const Row&) = default;
};

// How a store file is opened, decided from the file and its write-ahead log
// before opening.
enum class OpenMode : std::uint8_t {
  // Locks honoured, nothing created: a rollback-journal database, or a
  // write-ahead-log database whose log and index files both exist.
  ReadOnly,
  // A write-ahead-log database without a log file: all its content is in
  // the main file, and opening it normally would create the log and index
  // files. Read without locks or side files.
  Immutable,
  // A write-ahead log without its index file (a writer holding the database
  // alone, or a crash): opening would create the index, and reading without
  // the log would miss its content. Not read this time.
  Skip,
};
OpenMode open_mode(const std::filesystem::path& path);

// The facts of the kept messages since the instant (epoch ms, the machine's
// clock), table by table in row order; empty when nothing counts or anything
// fails. The format is not used in reading.
std::vector<LineFacts> read(LogFormat format, const std::filesystem::path& path, std::int64_t since_ms);
// The same facts handed to the sink one at a time, none before the whole
// read has succeeded.
void read_each(LogFormat format, const std::filesystem::path& path, std::int64_t since_ms, const FactsSink& sink);

// How the rows are read. Both ways give the same rows: the scan reads each
// row's JSON here as SQLite's JSON functions read it, and hands a table over
// to the message query where it cannot be sure to read a row alike.
enum class RowReading : std::uint8_t {
  Scan,
  // The message query alone: SQLite parses every JSON value.
  Query,
  // The scan without the hand-over: none when a row needs the query (for
  // telling which rows the scan decides itself).
  ScanAlone,
};

// The rows of both message tables at or after since_ms; none on any failure.
std::optional<std::vector<Row>> read_rows(const std::filesystem::path& path, std::int64_t since_ms,
                                          RowReading how = RowReading::Scan);

// The text of the message query of a table.
std::string select(std::string_view table, std::string_view kind, std::string_view filter);

// The facts of one row; none when it used no tokens.
std::optional<LineFacts> facts_of(const Row& row);

// A row's moment: its JSON time when present, else the row's time, in
// epoch milliseconds (seconds below 10^12).
std::optional<std::int64_t> moment_of(const Row& row);

}  // namespace tracker_core::agent_logs::stores
