#include "tracker-core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "tracker-core/clock.h"

namespace tracker_core::log {
namespace {

struct Sink {
  std::mutex mutex;
  std::filesystem::path path;
  int fd = -1;
  std::uintmax_t size = 0;
  bool to_stdout = true;
};

Sink& sink() {
  static Sink s;
  return s;
}

// Opens (creating 0600) and positions at the end; the caller holds the lock.
bool reopen(Sink& s, bool truncate) {
  if (s.fd >= 0) ::close(s.fd);
  s.fd = ::open(s.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0600);
  if (s.fd < 0) return false;
  struct stat st {};
  s.size = ::fstat(s.fd, &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
  return true;
}

// Deletes the file and starts a new one, so no older log remains.
bool start_anew(Sink& s) {
  if (s.fd >= 0) {
    ::close(s.fd);
    s.fd = -1;
  }
  ::unlink(s.path.c_str());
  return reopen(s, true);
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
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
  // Civil date from days since the epoch (proleptic Gregorian).
  std::int64_t days = now_ms / 86'400'000;
  std::int64_t rem = now_ms % 86'400'000;
  if (rem < 0) {
    rem += 86'400'000;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  const std::int64_t secs = rem / 1000;
  char head[64];
  std::snprintf(head, sizeof head, "[%04lld-%02lld-%02lld][%02lld:%02lld:%02lld]", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(secs / 3600),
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
  if (!reopen(s, false)) return false;
  if (s.size >= MAX_FILE_BYTES) return start_anew(s);
  return true;
}

void close_file() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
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
  if (s.to_stdout) write_all(STDOUT_FILENO, line);
  if (s.fd < 0) return;
  if (s.size + line.size() > MAX_FILE_BYTES && !start_anew(s)) return;
  write_all(s.fd, line);
  s.size += line.size();
}

}  // namespace tracker_core::log
