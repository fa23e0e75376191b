#include "tracker-core/agent_logs/stores.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>

#include "tracker-core/agent_logs/line_record.h"
#include "tracker-core/checked.h"
#include "tracker-core/file.h"
#include "tracker-core/sqlite.h"
#include "tracker-core/try.h"

namespace tracker_core::agent_logs::stores {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TABLES_QUERY =
    "SELECT name FROM sqlite_master WHERE type = 'table'\n"
    "               AND name IN ('message', 'session_message')";

using sqlite::Connection;
using sqlite::Result;
using sqlite::Statement;
using sqlite::Done;

bool exists_no_follow(const fs::path& path) { return file::status(path, file::Follow::No).has_value(); }

// Whether the database file's header marks it as using a write-ahead log.
bool uses_wal(const fs::path& path) {
  const auto fd = file::open_read(path);
  if (!fd) return false;
  std::array<char, 20> header{};
  const auto got = file::read_at(*fd, header, 0);
  constexpr std::string_view magic("SQLite format 3\0", 16);
  if (!got || *got < header.size() || std::string_view(header.data(), 16) != magic) return false;
  // The file format's write and read versions: 2 means write-ahead log.
  return header[18] == 2 || header[19] == 2;
}

// A file: URI of the path; every byte but unreserved ones and "/" escaped.
std::string uri_of(const fs::path& path, std::string_view query) {
  constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : path.native()) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '.' || b == '_' || b == '~' || b == '/';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += hex[b >> 4];
      uri += hex[b & 15];
    }
  }
  uri += '?';
  uri += query;
  return uri;
}

// ---- Rows by the message query ----

bool fill_facts(const Row& row, std::optional<std::string_view> model_text,
                std::optional<std::string_view> provider_text, LineFacts& facts);

// Where kept rows go: the rows as they are, or rows kept for their facts,
// their texts in one buffer rather than one allocation each (a store holds
// many thousand messages). A table that the message query reads after all
// starts over from the count it had.
void keep(std::vector<Row>& out, const Row& row) { out.push_back(row); }

class KeptRows {
 public:
  std::size_t size() const { return rows_.size(); }
  void resize(std::size_t n) { rows_.resize(n); }
  void keep(const Row& row) {
    Kept& k = rows_.emplace_back();
    const std::optional<double>* numbers[] = {&row.time,     &row.row_time,  &row.input,      &row.output,
                                              &row.reasoning, &row.cache_read, &row.cache_write};
    for (std::size_t i = 0; i < NUMBERS; ++i) {
      if (!*numbers[i]) continue;
      k.numbers[i] = **numbers[i];
      k.present |= static_cast<std::uint8_t>(1u << i);
    }
    k.model = intern(row.model);
    k.provider = intern(row.provider);
  }
  // Each row's facts in order, in one record reused for them all.
  template <class F>
  void each_facts(F&& f) const {
    LineFacts facts;
    Row row;
    std::optional<double>* numbers[] = {&row.time,     &row.row_time,  &row.input,      &row.output,
                                        &row.reasoning, &row.cache_read, &row.cache_write};
    for (const Kept& k : rows_) {
      for (std::size_t i = 0; i < NUMBERS; ++i) {
        if (k.present & (1u << i)) *numbers[i] = k.numbers[i];
        else numbers[i]->reset();
      }
      if (fill_facts(row, text(k.model), text(k.provider), facts)) f(facts);
    }
  }

 private:
  static constexpr std::size_t NUMBERS = 7;
  static constexpr std::uint32_t NO_TEXT = ~std::uint32_t{0};
  // A store holds many thousand messages: a few bytes each, and each model
  // and provider name once.
  struct Kept {
    std::array<double, NUMBERS> numbers{};
    std::uint8_t present = 0;
    std::uint32_t model = NO_TEXT;
    std::uint32_t provider = NO_TEXT;
  };
  std::uint32_t intern(const std::optional<std::string>& t) {
    if (!t) return NO_TEXT;
    const auto [it, added] = text_ids_.try_emplace(*t, static_cast<std::uint32_t>(texts_.size()));
    if (added) texts_.push_back(&it->first);
    return it->second;
  }
  std::optional<std::string_view> text(std::uint32_t id) const {
    if (id == NO_TEXT) return std::nullopt;
    return *texts_[id];
  }
  std::vector<Kept> rows_;
  std::unordered_map<std::string, std::uint32_t> text_ids_;
  std::vector<const std::string*> texts_;
};
void keep(KeptRows& out, const Row& row) { out.keep(row); }

// Keeps the row when its moment is at or after since.
template <class Out>
void keep_since(Out& out, const Row& row, std::int64_t since_ms) {
  const std::optional<std::int64_t> moment = moment_of(row);
  if (moment && *moment >= since_ms) keep(out, row);
}

template <class Out>
Done query_table(Connection& db, std::string_view table, std::int64_t since_ms, Out& rows) {
  const bool messages = table == "message";
  const std::string sql = messages ? select(table, "NULL", "json_extract(j, '$.role') = 'assistant'")
                                   : select(table, "type", "kind IN ('assistant', 'compaction')");
  Statement st = TRY(db.prepare(sql));
  TRY(st.bind(1, since_ms));
  return st.each([&](sqlite::Row& c) {
    Row row;
    row.time = c.opt_number(0);
    row.row_time = c.opt_number(1);
    row.model = c.opt_text(2);
    row.provider = c.opt_text(3);
    row.input = c.opt_number(4);
    row.output = c.opt_number(5);
    row.reasoning = c.opt_number(6);
    row.cache_read = c.opt_number(7);
    row.cache_write = c.opt_number(8);
    if (!c.ok()) return;
    keep_since(rows, row, since_ms);
  });
}

// ---- Rows by scanning their JSON here ----
//
// The message query asks SQLite to parse each row's JSON about fifteen times
// over. Here SQLite only hands over the rows of the time window, and each
// row's JSON is scanned once and read as SQLite's JSON functions read it: a
// key is matched as written between its quotes, the first of two equal keys
// is the one found, a whole number in the 64-bit range is that number, a
// text is its decoded characters. Where the two could read a row apart, the
// row is undecided and the message query reads the whole table instead:
// JSON that the strict scan refuses (SQLite reads JSON that is not valid
// UTF-8, a lone surrogate, a whole number too large, deeper nesting, or
// text cut at a NUL byte), a number SQLite reads as a real (its own decimal
// conversion decides), a text holding an escaped NUL (SQLite ends the text
// there) and JSON that is not stored as text.

enum class Decided : std::uint8_t { Yes, No };

// The members of an object that SQLite's path lookups find: of each name,
// the first member whose key, as written, is that name.
template <std::size_t N>
std::array<std::optional<ScanValue>, N> members(std::optional<ScanValue> object,
                                                const std::array<std::string_view, N>& names) {
  std::array<std::optional<ScanValue>, N> found;
  if (!object || !object->is_object()) return found;
  const auto range = object->members();
  for (auto it = range.begin(); it != range.end(); ++it) {
    const std::string_view key = it.raw_key();
    for (std::size_t i = 0; i < N; ++i)
      if (!found[i] && key == names[i]) found[i] = it.value();
  }
  return found;
}

// A number path: none unless a number; undecided unless a whole number in
// the signed 64-bit range (the only numbers SQLite and the scan read alike).
Decided number_of(std::optional<ScanValue> v, std::optional<double>& out) {
  out.reset();
  if (!v || !v->is_number()) return Decided::Yes;
  const ScanValue::Number n = v->number();
  if (n.kind != ScanValue::Number::Kind::Signed) return Decided::No;
  out = static_cast<double>(n.i);
  return Decided::Yes;
}

// A text path: none unless a text of at most MAX_NAME_CHARS characters.
Decided text_of(std::optional<ScanValue> v, std::optional<std::string_view>& out) {
  out.reset();
  if (!v || !v->is_string()) return Decided::Yes;
  const std::string_view text = v->text();
  if (text.find('\0') != std::string_view::npos) return Decided::No;
  // Characters of valid UTF-8 (the scan checked it): every byte but the
  // continuation bytes.
  const auto chars = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
  if (chars <= MAX_NAME_CHARS) out = text;
  return Decided::Yes;
}

void assign(std::optional<std::string>& to, std::optional<std::string_view> text) {
  if (!text) to.reset();
  else if (to) to->assign(*text);
  else to.emplace(*text);
}

// The row's JSON read as the message query reads it; kept tells whether
// the query would return the row. The row's texts keep their room.
Decided scan_json(std::string_view json, bool messages, Row& row, bool& kept) {
  kept = false;
  const std::optional<ScanValue> root = line_parser().scan(json);
  if (!root) return Decided::No;
  const auto [tokens, role, time, model_id, model, provider_id] =
      members(root, std::array<std::string_view, 6>{"tokens", "role", "time", "modelID", "model", "providerID"});
  if (!tokens || !tokens->is_object()) return Decided::Yes;
  if (messages) {
    if (!role || !role->is_string()) return Decided::Yes;
    const std::string_view text = role->text();
    if (text.find('\0') != std::string_view::npos) return Decided::No;
    if (text != "assistant") return Decided::Yes;
  }
  const auto [created] = members(time, std::array<std::string_view, 1>{"created"});
  const auto [id, provider_of_model] = members(model, std::array<std::string_view, 2>{"id", "providerID"});
  const auto [input, output, reasoning, cache] =
      members(tokens, std::array<std::string_view, 4>{"input", "output", "reasoning", "cache"});
  const auto [read, write] = members(cache, std::array<std::string_view, 2>{"read", "write"});
  std::optional<std::string_view> model_text, provider_text;
  const bool decided =
      number_of(created, row.time) == Decided::Yes && text_of(model_id, model_text) == Decided::Yes &&
      (model_text || text_of(id, model_text) == Decided::Yes) && text_of(provider_id, provider_text) == Decided::Yes &&
      (provider_text || text_of(provider_of_model, provider_text) == Decided::Yes) &&
      number_of(input, row.input) == Decided::Yes && number_of(output, row.output) == Decided::Yes &&
      number_of(reasoning, row.reasoning) == Decided::Yes && number_of(read, row.cache_read) == Decided::Yes &&
      number_of(write, row.cache_write) == Decided::Yes;
  if (!decided) return Decided::No;
  assign(row.model, model_text);
  assign(row.provider, provider_text);
  kept = true;
  return Decided::Yes;
}

// The rows of a table by scanning; Decided::No when a row needs the message
// query (some rows may have gone out by then).
template <class Out>
Result<Decided> scan_table(Connection& db, std::string_view table, std::int64_t since_ms, Out& rows) {
  const bool messages = table == "message";
  const std::string sql = "SELECT time_created, data FROM " + std::string(table) +
                          " WHERE time_created >= ?1 - 86400000" +
                          (messages ? "" : " AND type IN ('assistant', 'compaction')");
  Statement st = TRY(db.prepare(sql));
  TRY(st.bind(1, since_ms));
  Row row;
  while (TRY(st.step())) {
    bool kept = false;
    switch (st.column_type(1)) {
      case sqlite::ColumnType::Text:
        if (scan_json(TRY(st.text_view(1)), messages, row, kept) == Decided::No) return Decided::No;
        break;
      // SQLite reads a blob's bytes as JSON text.
      case sqlite::ColumnType::Blob: return Decided::No;
      // No JSON (null), or JSON whose root is a number: no tokens object.
      default: break;
    }
    if (!kept) continue;
    row.row_time = TRY(st.opt_number(0));
    keep_since(rows, row, since_ms);
  }
  return Decided::Yes;
}

template <class Out>
Done read_table(Connection& db, std::string_view table, std::int64_t since_ms, RowReading how, Out& rows) {
  if (how == RowReading::Query) return query_table(db, table, since_ms, rows);
  const std::size_t before = rows.size();
  if (TRY(scan_table(db, table, since_ms, rows)) == Decided::Yes) return {};
  if (how == RowReading::ScanAlone) return std::unexpected(sqlite::DbError{SQLITE_ABORT, "a row needs the query"});
  rows.resize(before);
  return query_table(db, table, since_ms, rows);
}

// Everything inside one read transaction, so both tables come from one
// snapshot.
template <class Out>
Done read_snapshot(Connection& db, std::int64_t since_ms, RowReading how, Out& rows) {
  std::vector<std::string> tables;
  {
    Statement st = TRY(db.prepare(TABLES_QUERY));
    TRY(st.each([&](sqlite::Row& c) { tables.push_back(c.text(0)); }));
  }
  for (const std::string& table : tables) TRY(read_table(db, table, since_ms, how, rows));
  return {};
}

template <class Out>
Done read_file(const fs::path& path, OpenMode mode, std::int64_t since_ms, RowReading how, Out& rows) {
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW;
  const std::string uri = uri_of(path, mode == OpenMode::Immutable ? "immutable=1" : "mode=ro");
  Connection db = TRY(Connection::open(uri, flags));
  // The file is another program's: its schema's functions and views are not
  // trusted, and this connection never writes.
  TRY(db.make_defensive());
  TRY(db.busy_timeout(BUSY_TIMEOUT_MS));
  TRY(db.exec("PRAGMA trusted_schema = OFF"));
  TRY(db.exec("PRAGMA query_only = ON"));
  TRY(db.exec("BEGIN DEFERRED"));

  const Done read = read_snapshot(db, since_ms, how, rows);
  const Done rolled_back = db.exec("ROLLBACK");
  TRY(read);
  return rolled_back;
}

}  // namespace

OpenMode open_mode(const fs::path& path) {
  if (!uses_wal(path)) return OpenMode::ReadOnly;
  const bool log = exists_no_follow(path.native() + "-wal");
  const bool index = exists_no_follow(path.native() + "-shm");
  if (!log) return OpenMode::Immutable;
  return index ? OpenMode::ReadOnly : OpenMode::Skip;
}

namespace {

// The kept rows; none when anything failed, even after rows were kept.
template <class Out>
std::optional<Out> read_store(const fs::path& path, std::int64_t since_ms, RowReading how = RowReading::Scan) {
  const OpenMode mode = open_mode(path);
  if (mode == OpenMode::Skip) return std::nullopt;
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  Out out;
  if (!read_file(path, mode, since_ms, how, out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::vector<Row>> read_rows(const fs::path& path, std::int64_t since_ms, RowReading how) {
  return read_store<std::vector<Row>>(path, since_ms, how);
}

std::vector<LineFacts> read(LogFormat, const fs::path& path, std::int64_t since_ms) {
  std::vector<LineFacts> out;
  if (const auto kept = read_store<KeptRows>(path, since_ms))
    kept->each_facts([&](const LineFacts& facts) { out.push_back(facts); });
  return out;
}

void read_each(LogFormat, const fs::path& path, std::int64_t since_ms, const FactsSink& sink) {
  if (const auto kept = read_store<KeptRows>(path, since_ms)) kept->each_facts(sink);
}

std::string select(std::string_view table, std::string_view kind, std::string_view filter) {
  const auto number = [](std::string_view path) {
    const std::string p(path);
    return "CASE WHEN json_type(j, '" + p + "') IN ('integer', 'real') THEN json_extract(j, '" + p + "') END";
  };
  const auto text = [](std::string_view path) {
    const std::string p(path);
    return "CASE WHEN json_type(j, '" + p + "') = 'text' AND length(json_extract(j, '" + p +
           "')) <= " + std::to_string(MAX_NAME_CHARS) + " THEN json_extract(j, '" + p + "') END";
  };
  std::string sql;
  sql += "WITH r AS (\n";
  sql += "           SELECT time_created AS row_created, " + std::string(kind) + " AS kind,\n";
  sql += "                  CASE WHEN json_valid(data) THEN data END AS j\n";
  sql += "           FROM " + std::string(table) + "\n";
  sql += "           WHERE time_created >= ?1 - 86400000)\n";
  sql += "         SELECT " + number("$.time.created") + ", row_created,\n";
  sql += "                COALESCE(" + text("$.modelID") + ", " + text("$.model.id") + "), COALESCE(" +
         text("$.providerID") + ", " + text("$.model.providerID") + "),\n";
  sql += "                " + number("$.tokens.input") + ", " + number("$.tokens.output") + ", " +
         number("$.tokens.reasoning") + ", " + number("$.tokens.cache.read") + ", " +
         number("$.tokens.cache.write") + "\n";
  sql += "         FROM r\n";
  sql += "         WHERE j IS NOT NULL AND json_type(j, '$.tokens') = 'object' AND " + std::string(filter);
  return sql;
}

std::optional<std::int64_t> moment_of(const Row& row) { return seconds_or_ms(row.time ? row.time : row.row_time); }

namespace {

bool fill_facts(const Row& row, std::optional<std::string_view> model_text,
                std::optional<std::string_view> provider_text, LineFacts& facts) {
  Tokens t;
  t.input = positive_count(row.input);
  const std::uint64_t output = positive_count(row.output);
  t.reasoning = positive_count(row.reasoning);
  t.cache_read = positive_count(row.cache_read);
  t.cache_write = positive_count(row.cache_write);
  if (t.input == 0 && output == 0 && t.reasoning == 0 && t.cache_read == 0 && t.cache_write == 0) return false;
  t.output = checked::sat_add(output, t.reasoning);

  const std::optional<std::int64_t> moment = moment_of(row);
  const std::optional<std::string_view> model = model_text ? model_id(*model_text) : std::nullopt;
  const std::optional<std::string_view> provider = provider_text ? model_id(*provider_text) : std::nullopt;

  facts.time = moment;
  assign(facts.model, model);
  facts.sign.reset();
  facts.prompt_from = PromptFrom::Typed;
  facts.reply_end = ReplyEnd::GoesOn;
  facts.side = false;
  facts.limit = false;
  facts.usages.resize(1);
  Usage& usage = facts.usages.front();
  assign(usage.model, model);
  usage.id.reset();
  usage.tokens = t;
  // moment|model|provider|input.output.reasoning.cache read.cache write
  if (!usage.key) usage.key.emplace();
  std::string& key = *usage.key;
  key.clear();
  const auto number = [&key](auto n) {
    char digits[24];
    key.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
  };
  number(moment.value_or(0));
  key += '|';
  key += model.value_or("");
  key += '|';
  key += provider.value_or("");
  key += '|';
  for (const std::uint64_t n : {t.input, output, t.reasoning, t.cache_read, t.cache_write}) {
    if (key.back() != '|') key += '.';
    number(n);
  }
  return true;
}

}  // namespace

std::optional<LineFacts> facts_of(const Row& row) {
  LineFacts facts;
  if (!fill_facts(row, row.model, row.provider, facts)) return std::nullopt;
  return facts;
}

}  // namespace tracker_core::agent_logs::stores
