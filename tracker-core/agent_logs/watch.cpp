#include "tracker-core/agent_logs/watch.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "tracker-core/agent_logs/line_record.h"
#include "tracker-core/checked.h"

namespace tracker_core::agent_logs {

namespace fs = std::filesystem;
using checked::sat_add;
using checked::sat_sub;

namespace {

// ---- Timing ----

constexpr std::int64_t START_GRACE_MS = 60'000;
constexpr std::int64_t SEARCH_ROOTS_EVERY_MS = 60'000;
constexpr std::int64_t FIRST_LISTING_AFTER_MS = 10'000;
constexpr std::int64_t LIST_HOT_EVERY_MS = 10'000;
constexpr std::int64_t LIST_EVERY_MS = 60'000;
// Between listings only files changed this recently are opened.
constexpr std::int64_t RECENT_FILE_MS = 1'800'000;
constexpr std::int64_t ACTIONS_KEPT_MS = 900'000;

// The unreadable rule: over the last RECENT_LINES lines, at least
// UNREADABLE_LEAST unreadable ones that are more than half of them.
constexpr std::uint32_t RECENT_LINES = 20;
constexpr int UNREADABLE_LEAST = 3;

struct SignalOf {
  bool running = false;
  bool child = false;
};

SignalOf signal_of(std::span<const platform::AgentSignal> signals, std::string_view id) {
  SignalOf out;
  for (const auto& s : signals) {
    if (s.id != id) continue;
    out.running = out.running || s.running;
    out.child = out.child || s.child;
  }
  return out;
}

// The folder variables found roots were searched with at the start.
using Recorded = std::map<std::string, std::optional<std::string>, std::less<>>;

// Answers from env and records each answer.
files::EnvLookup recording(const files::EnvLookup& env, Recorded& out) {
  return [&env, &out](std::string_view name) {
    auto value = env(name);
    out.insert_or_assign(std::string(name), value);
    return value;
  };
}

// Answers as recorded; a name not recorded is unset.
files::EnvLookup replaying(Recorded recorded) {
  return [recorded = std::move(recorded)](std::string_view name) -> std::optional<std::string> {
    auto it = recorded.find(name);
    return it == recorded.end() ? std::nullopt : it->second;
  };
}

void take_min(std::uint64_t& a, std::uint64_t& b) {
  const std::uint64_t m = std::min(a, b);
  a -= m;
  b -= m;
}

}  // namespace

std::int64_t bucket_of(std::int64_t time_ms) {
  std::int64_t r = time_ms % BUCKET_MS;
  if (r < 0) r += BUCKET_MS;
  if (auto start = checked::sub(time_ms, r)) return *start;
  return time_ms + (BUCKET_MS - r);
}

// ---- Counter ----

Tokens Counter::deltas(LogFormat format, const Usage& usage) {
  if (!usage.key) return usage.tokens;
  Tokens& kept = totals_[static_cast<std::size_t>(format)][*usage.key];
  Tokens d;
  auto step = [](std::uint64_t& total, std::uint64_t count, std::uint64_t& delta) {
    if (count > total) {
      delta = count - total;
      total = count;
    }
  };
  step(kept.input, usage.tokens.input, d.input);
  step(kept.output, usage.tokens.output, d.output);
  step(kept.cache_read, usage.tokens.cache_read, d.cache_read);
  step(kept.cache_write, usage.tokens.cache_write, d.cache_write);
  step(kept.cache_write_1h, usage.tokens.cache_write_1h, d.cache_write_1h);
  step(kept.reasoning, usage.tokens.reasoning, d.reasoning);
  return d;
}

void Counter::absorb_side_credit(const std::string& id, const Usage& usage, Tokens& d) {
  auto it = side_credit_.find(id);
  if (it == side_credit_.end()) return;
  auto& credits = it->second;
  std::erase_if(credits, [&](SideCredit& c) {
    // Under the same key the running totals already hold what the side
    // line counted.
    if (c.key && usage.key && *c.key == *usage.key) return true;
    take_min(d.input, c.tokens.input);
    take_min(d.output, c.tokens.output);
    take_min(d.cache_read, c.tokens.cache_read);
    take_min(d.cache_write, c.tokens.cache_write);
    take_min(d.cache_write_1h, c.tokens.cache_write_1h);
    take_min(d.reasoning, c.tokens.reasoning);
    return c.tokens.is_zero();
  });
  if (credits.empty()) side_credit_.erase(it);
}

void Counter::add(LogFormat format, std::int64_t time_ms, const LineFacts& facts, Chain chain) {
  const std::int64_t bucket = bucket_of(time_ms);
  const std::string_view agent = to_text(format);

  if (facts.limit) {
    Sum& sum = sum_of(SumKeyView{bucket, agent, facts.model ? std::string_view(*facts.model) : std::string_view()});
    sum.limit_hits = sat_add(sum.limit_hits, std::uint32_t{1});
  }
  for (const Usage& usage : facts.usages) {
    if (!usage.plausible()) continue;
    if (usage.id) {
      if (chain == Chain::Main) seen_ids_[*usage.id] = true;
      else if (seen_ids_.contains(*usage.id)) continue;
    }
    Tokens d = deltas(format, usage);
    if (usage.id) {
      // Files are read in no fixed order: a sub-agent's copy of a usage may
      // come before the main line with the same message id.
      if (chain == Chain::Main) absorb_side_credit(*usage.id, usage, d);
      else if (!d.is_zero()) side_credit_[*usage.id].push_back(SideCredit{usage.key, d});
    }
    if (d.is_zero()) continue;
    sum_of(SumKeyView{bucket, agent, usage.model ? std::string_view(*usage.model) : std::string_view()}).tokens += d;
  }
}

Counter::Sum& Counter::sum_of(SumKeyView key) {
  auto it = sums_.find(key);
  if (it == sums_.end())
    it = sums_.emplace(SumKey{key.bucket_ms, std::string(key.agent), std::string(key.model)}, Sum{}).first;
  return it->second;
}

std::vector<TokenSum> Counter::take() {
  std::vector<TokenSum> out;
  out.reserve(sums_.size());
  // Each key taken out of the map, so that its texts move rather than copy.
  while (!sums_.empty()) {
    auto node = sums_.extract(sums_.begin());
    SumKey& key = node.key();
    out.push_back(TokenSum{key.bucket_ms, std::move(key.agent), std::move(key.model), node.mapped().tokens,
                           node.mapped().limit_hits});
  }
  std::sort(out.begin(), out.end(), [](const TokenSum& a, const TokenSum& b) {
    return std::tie(a.bucket_ms, a.agent, a.model) < std::tie(b.bucket_ms, b.agent, b.model);
  });
  return out;
}

// ---- AgentLogs ----

void AgentLogs::start(const fs::path& home, const files::EnvLookup& env, std::int64_t now_ms, StartFrom from) {
  stop();
  const bool from_end = from == StartFrom::End;
  home_ = home;
  Recorded found_with;
  next_search_ms_ = sat_add(now_ms, SEARCH_ROOTS_EVERY_MS);
  started_ms_ = now_ms;
  count_from_ms_ = from_end ? sat_sub(now_ms, START_GRACE_MS) : std::numeric_limits<std::int64_t>::min();

  for (const FormatRow& row : format_rows()) {
    if (!has_reader(row.format)) continue;
    std::vector<fs::path> roots = existing_roots(row.format, home, env);
    if (row.found_roots) {
      for (fs::path& folder : row.found_roots(home, recording(env, found_with))) {
        const bool known = std::any_of(roots.begin(), roots.end(), [&](const fs::path& r) { return files::same_path(r, folder); });
        if (!known) roots.push_back(std::move(folder));
      }
    }
    if (roots.empty()) continue;

    Agent agent;
    agent.roots = std::move(roots);
    if (from_end) {
      // Every file is followed from its present size: nothing counts as
      // changed until it grows.
      const std::vector<files::ListedFile> listing = list_log_files(row.format, agent.roots);
      for (const files::ListedFile& file : listing) {
        const std::uint64_t size = file.size.value_or(0);
        Listed& listed = agent.listed[file.path.native()];
        listed = Listed{};
        listed.size = size;
        listed.changed_ms = std::numeric_limits<std::int64_t>::min();
        if (row.reading == Reading::Lines) {
          listed.following = files::Following{size, {}, false, size};
          listed.followed = true;
        }
        if (row.reading == Reading::WholeFile && row.reread == Reread::WhenChanged)
          agent.read_sizes.insert_or_assign(file.path.string(), size);
      }
      agent.next_listing_ms = sat_add(now_ms, FIRST_LISTING_AFTER_MS);
    } else {
      // The first read lists every file and reads it from its start.
      agent.next_listing_ms = now_ms;
    }
    agents_.emplace(row.format, std::move(agent));
  }
  // Later searches see the variables as they were now.
  found_env_ = replaying(std::move(found_with));
  started_ = true;
}

void AgentLogs::stop() { *this = AgentLogs{}; }

std::vector<LogFormat> AgentLogs::watched() const {
  std::vector<LogFormat> out;
  for (const auto& [format, agent] : agents_) out.push_back(format);
  return out;
}

bool AgentLogs::unreadable(LogFormat format) const {
  auto it = agents_.find(format);
  return it != agents_.end() && it->second.unreadable;
}

std::int64_t AgentLogs::line_time(const LineFacts& facts, std::int64_t now_ms, std::int64_t offset_ms) const {
  if (!facts.time) return now_ms;
  return std::min(sat_add(*facts.time, offset_ms), now_ms);
}

void AgentLogs::note_result(Agent& agent, bool readable) {
  constexpr std::uint32_t MASK = (std::uint32_t{1} << RECENT_LINES) - 1;
  agent.recent_unreadable = ((agent.recent_unreadable << 1) | (readable ? 0u : 1u)) & MASK;
  agent.recent_count = std::min(agent.recent_count + 1, RECENT_LINES);
  const int bad = std::popcount(agent.recent_unreadable);
  if (bad >= UNREADABLE_LEAST && static_cast<std::uint32_t>(bad) * 2 > agent.recent_count) agent.unreadable = true;
}

void AgentLogs::read(std::int64_t now_ms, std::int64_t offset_ms, bool session_open, std::int64_t last_action_ms,
                     std::span<const platform::AgentSignal> signals) {
  if (!started_) return;
  ++pass_;
  behind_ = false;

  if (session_open && (actions_.empty() || last_action_ms > actions_.back())) actions_.push_back(last_action_ms);
  while (!actions_.empty() && sat_sub(now_ms, actions_.front()) > ACTIONS_KEPT_MS) actions_.pop_front();

  search_roots(now_ms);

  for (auto& [format, agent] : agents_) {
    const FormatRow& row = format_row(format);
    const bool hot = row.running == Running::Always || signal_of(signals, row.id).running;
    const bool due = now_ms >= agent.next_listing_ms || (hot && !agent.hot);
    agent.hot = hot;
    if (row.reading == Reading::WholeFile) {
      if (!due) continue;
      agent.next_listing_ms = sat_add(now_ms, hot ? LIST_HOT_EVERY_MS : LIST_EVERY_MS);
      // Whole files need every size, followed or not.
      const std::vector<files::ListedFile> listing = list_log_files(format, agent.roots);
      for (const files::ListedFile& file : listing) {
        const std::uint64_t size = file.size.value_or(0);
        auto [it, added] = agent.listed.try_emplace(file.path.native());
        if (added) {
          it->second.size = size;
          it->second.changed_ms = now_ms;
          it->second.listed_pass = pass_;
        } else if (it->second.size != size) {
          it->second.size = size;
          it->second.changed_ms = now_ms;
        }
      }
      read_whole_files(row, agent, listing, now_ms, offset_ms);
    } else {
      if (due) {
        agent.next_listing_ms = sat_add(now_ms, hot ? LIST_HOT_EVERY_MS : LIST_EVERY_MS);
        list(row, agent, now_ms, offset_ms);
      }
      read_lines(row, agent, now_ms, offset_ms);
    }
  }
  // Buffers grown for long lines are kept while long lines keep coming.
  line_parser().trim();
}

void AgentLogs::search_roots(std::int64_t now_ms) {
  if (now_ms < next_search_ms_ || home_.empty()) return;
  next_search_ms_ = sat_add(now_ms, SEARCH_ROOTS_EVERY_MS);
  for (auto& [format, agent] : agents_) {
    const FormatRow& row = format_row(format);
    if (!row.found_roots) continue;
    for (fs::path& folder : row.found_roots(home_, found_env_)) {
      const bool known =
          std::any_of(agent.roots.begin(), agent.roots.end(), [&](const fs::path& r) { return files::same_path(r, folder); });
      if (known) continue;
      agent.roots.push_back(std::move(folder));
      agent.next_listing_ms = now_ms;
    }
  }
}

void AgentLogs::list(const FormatRow& row, Agent& agent, std::int64_t now_ms, std::int64_t offset_ms) {
  // A file that changed is read at once, opened in the folder the listing
  // holds open; the pass's reads skip it. Unless the reader may look up
  // another session's file, which must have been listed first.
  const bool read_now = row.line_reader && !row.file_of_session;
  files::walk(agent.roots, row.max_depth, row.is_log_file, [&](const files::Found& found) {
    auto it = agent.listed.find(found.path);
    if (it == agent.listed.end()) it = agent.listed.emplace(std::string(found.path), Listed{}).first;
    Listed& listed = it->second;
    if (!listed.followed) {
      // Read from its start anyway: no status of its own is read.
      listed.changed_ms = now_ms;
    } else {
      // The listing may have read the status already to learn the type.
      const auto st = found.entry.status ? file::Result<file::Info>(*found.entry.status)
                                         : file::status(found.folder, found.entry.name, file::Follow::No);
      const std::uint64_t size = st ? st->size : 0;
      if (listed.size != size) listed.changed_ms = now_ms;
      listed.size = size;
      listed.listed_pass = pass_;
      if (size == listed.following.position) return;
    }
    if (!read_now) return;
    read_file(FileRead{row, agent, it->first, listed, now_ms, offset_ms},
              files::Place{found.folder, found.entry.name, files::SeenAs::File});
    listed.read_pass = pass_;
  });
}

void AgentLogs::read_whole_files(const FormatRow& row, Agent& agent, std::span<const files::ListedFile> listing,
                                 std::int64_t now_ms, std::int64_t offset_ms) {
  if (!row.read_file) return;
  const bool every_listing = row.reread == Reread::EveryListing;
  for (const files::ListedFile& file : listing) {
    const std::string key = file.path.string();
    const std::uint64_t size = agent.listed.at(key).size;
    auto [read_size, fresh] = agent.read_sizes.try_emplace(key, size);
    if (!fresh && !every_listing && read_size->second == size) continue;
    read_size->second = size;
    bytes_read_ = sat_add(bytes_read_, size);
    row.read_file(row.format, file.path, sat_sub(count_from_ms_, offset_ms), [&](const LineFacts& facts) {
      const std::int64_t t = line_time(facts, now_ms, offset_ms);
      if (t >= count_from_ms_) counter_.add(row.format, t, facts, Chain::Main);
    });
  }
}

void AgentLogs::read_lines(const FormatRow& row, Agent& agent, std::int64_t now_ms, std::int64_t offset_ms) {
  if (!row.line_reader) return;
  const std::int64_t recent_since = sat_sub(now_ms, RECENT_FILE_MS);
  for (auto& [path, file] : agent.listed) {
    if (file.changed_ms < recent_since || file.read_pass == pass_) continue;
    read_file(FileRead{row, agent, path, file, now_ms, offset_ms}, files::Place{file::WORKING_FOLDER, path.c_str()});
  }
}

void AgentLogs::read_file(const FileRead& read, files::Place place) {
  Listed& file = read.file;
  const files::Since since = file.followed ? files::Since::LastRead : files::Since::Start;
  const std::uint64_t from = file.following.position;
  // This pass's listing has just read the size of a followed file.
  const std::optional<std::uint64_t> seen =
      file.followed && file.listed_pass == pass_ ? std::optional<std::uint64_t>(file.size) : std::nullopt;
  // A file tried once is followed from then on, whether or not it opened.
  file.followed = true;
  // The sink holds two pointers, which a function object keeps in place,
  // without an allocation of its own.
  const auto done = tail_.read_new_lines(file.following, since, place, seen,
                                         [this, &read](PaddedLine line) { on_line(read, line); });
  if (!done) return;  // tried again at the next read
  const std::uint64_t position = file.following.position;
  if (position > from) bytes_read_ = sat_add(bytes_read_, position - from);
  behind_ = behind_ || position < file.following.opened_size;
  file.size = position;
}

void AgentLogs::on_line(const FileRead& read, PaddedLine line) {
  const FormatRow& row = read.row;
  Agent& agent = read.agent;
  Listed& file = read.file;
  if (!file.reader) {
    file.reader = row.line_reader();
    file.reader->name_file(fs::path(read.path));
    if (row.session_of) file.session = std::make_unique<const SessionKey>(row.session_of(fs::path(read.path)));
    else if (!files::is_text(read.path))
      file.session = std::make_unique<const SessionKey>(SessionKey{files::text_of(std::string_view(read.path)), false});
    if (row.file_of_session) {
      // The rows and the agents outlive the readers.
      file.reader->find_sessions_with(
          [row = &row, listed = &agent.listed](std::string_view id) -> std::optional<fs::path> {
            for (const auto& [name, other] : *listed)
              if (row->file_of_session(fs::path(name), id)) return fs::path(name);
            return std::nullopt;
          });
    }
  }
  file.changed_ms = read.now_ms;
  std::optional<LineFacts> facts = file.reader->read(line);
  note_result(agent, facts.has_value());
  if (!facts) return;
  agent.readable_lines = sat_add(agent.readable_lines, std::uint32_t{1});
  const std::int64_t t = line_time(*facts, read.now_ms, read.offset_ms);
  if (t < count_from_ms_) return;
  facts->time = t;
  std::optional<std::string_view> side;
  if ((file.session && file.session->side) || facts->side) side = std::string_view(read.path);
  const std::string_view session = file.session ? std::string_view(file.session->key) : std::string_view(read.path);
  if (row.judged == Judged::Yes) agent.judge.on_line(session, side, *facts, read.now_ms, actions_);
  counter_.add(row.format, t, *facts, side ? Chain::Side : Chain::Main);
}

LogVerdict AgentLogs::verdict(std::int64_t now_ms, std::span<const platform::AgentSignal> signals) {
  LogVerdict v;
  if (!started_) return v;
  for (const FormatRow& row : format_rows()) {
    if (row.judged != Judged::Yes) continue;
    auto it = agents_.find(row.format);
    if (it == agents_.end()) continue;
    Agent& agent = it->second;
    if (agent.readable_lines == 0 || agent.unreadable) continue;
    const SignalOf signal = signal_of(signals, row.id);
    const MoveWork work = agent.judge.work(now_ms, row.running == Running::Always || signal.running, signal.child);
    v.judged.emplace_back(row.id);
    if (work.any_working) {
      v.working.emplace_back(row.id);
      v.remote = v.remote || work.remote;
    } else if ((work.waiting || work.stopped) && !v.waiting) {
      v.waiting = std::string(row.id);
    }
  }
  if (!v.working.empty()) v.waiting.reset();
  return v;
}

}  // namespace tracker_core::agent_logs
