#include "tracker-core/log.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "tracker-core/checked.h"
#include "tracker-core/clock.h"
#include "tracker-core/file.h"

namespace tracker_core::log {
namespace {

constexpr std::int64_t MS_PER_DAY = 86'400'000;

struct Sink {
  std::mutex mutex;
  std::filesystem::path path;
  file::Fd fd;
  std::uintmax_t size = 0;
  bool to_stdout = true;
};

Sink& sink() {
  static Sink s;
  return s;
}

// Opens (creating 0600) and positions at the end; the caller holds the lock.
bool reopen(Sink& s, file::Existing existing) {
  s.fd = file::Fd();
  auto fd = file::open_append(s.path, existing);
  if (!fd) return false;
  s.fd = std::move(*fd);
  const auto st = file::status(s.fd);
  s.size = st ? st->size : 0;
  return true;
}

// Deletes the file and starts a new one, so no older log remains.
bool start_anew(Sink& s) {
  s.fd = file::Fd();
  (void)file::remove(s.path);  // a file already gone is as good
  return reopen(s, file::Existing::Truncate);
}

}  // namespace

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

std::string format_line(std::int64_t now_ms, std::string_view target, Level level, std::string_view message) {
  const std::int64_t days = checked::floor_div(now_ms, MS_PER_DAY);
  const std::int64_t secs = (now_ms - days * MS_PER_DAY) / 1000;
  const CivilDate date = civil_from_days(days);
  char head[64];
  std::snprintf(head, sizeof head, "[%04lld-%02u-%02u][%02lld:%02lld:%02lld]", static_cast<long long>(date.year),
                date.month, date.day, static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  std::string line = head;
  line += '[';
  line += target;
  line += "][";
  line += level_text(level);
  line += "] ";
  line += message;
  return line;
}

bool open_file(const std::filesystem::path& path) {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  s.path = path;
  if (!reopen(s, file::Existing::Keep)) return false;
  if (s.size >= MAX_FILE_BYTES) return start_anew(s);
  return true;
}

void close_file() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  s.fd = file::Fd();
}

void set_stdout(bool on) {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  s.to_stdout = on;
}

void write(Level level, std::string_view target, std::string_view message) {
  if (level > Level::Info) return;
  std::string line = format_line(SystemClock::instance().wall_ms(), target, level, message);
  line += '\n';
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  // A line that cannot be written is lost: there is nowhere to report it.
  if (s.to_stdout) (void)file::write_all(STDOUT_FILENO, line);
  if (!s.fd.is_open()) return;
  if (s.size + line.size() > MAX_FILE_BYTES && !start_anew(s)) return;
  (void)file::write_all(s.fd.get(), line);
  s.size += line.size();
}

}  // namespace tracker_core::log
