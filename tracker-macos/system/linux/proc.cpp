#include "tracker-macos/system/linux/proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <limits>

namespace tracker_macos::linux_system::proc {
namespace {

// Process files are a few hundred bytes; nothing read here comes near this.
constexpr std::size_t MAX_FILE_BYTES = 1 << 20;

template <typename T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The next field separated by spaces.
std::string_view next_field(std::string_view& rest) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const auto end = rest.find(' ');
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return field;
}

}  // namespace

std::optional<std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || out.size() + static_cast<std::size_t>(n) > MAX_FILE_BYTES) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::string> read_link(const std::string& path) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

std::vector<std::int64_t> numeric_entries(const std::string& path) {
  std::vector<std::int64_t> out;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    if (auto n = number<std::int64_t>(entry->d_name); n && *n > 0) out.push_back(*n);
  }
  ::closedir(dir);
  return out;
}

std::optional<Stat> parse_stat(std::string_view text) {
  const auto close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  // Fields after the command name, numbered as in proc(5): 3 state, 4 parent,
  // 14 user time, 15 system time, 22 start time.
  Stat stat;
  for (int field = 3; field <= 22; ++field) {
    const std::string_view value = next_field(rest);
    if (value.empty()) return std::nullopt;
    switch (field) {
      case 4: {
        auto v = number<std::int64_t>(value);
        if (!v) return std::nullopt;
        stat.parent = *v;
        break;
      }
      case 14:
      case 15:
      case 22: {
        auto v = number<std::uint64_t>(value);
        if (!v) return std::nullopt;
        (field == 14 ? stat.user_ticks : field == 15 ? stat.system_ticks : stat.start_ticks) = *v;
        break;
      }
      default: break;
    }
  }
  return stat;
}

std::optional<std::int64_t> parse_boot_time(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.starts_with("btime ")) continue;
    line.remove_prefix(6);
    return number<std::int64_t>(line.substr(0, line.find_first_of(" \r")));
  }
  return std::nullopt;
}

}  // namespace tracker_macos::linux_system::proc
