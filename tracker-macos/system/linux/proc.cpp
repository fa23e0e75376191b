#include "tracker-macos/system/linux/proc.h"

#include <charconv>
#include <filesystem>
#include <system_error>
#include <utility>

#include "tracker-core/file.h"

namespace tracker_macos::linux_system::proc {
namespace {

namespace file = tracker_core::file;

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
  auto fd = file::open_read(path);
  if (!fd) return std::nullopt;
  auto text = file::read_all(*fd, MAX_FILE_BYTES);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> read_link(const std::string& path) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(path, ec);
  if (ec || target.empty()) return std::nullopt;
  return std::move(target).string();
}

std::vector<std::int64_t> numeric_entries(const std::string& path) {
  std::vector<std::int64_t> out;
  for (const Numbered& entry : numbered_entries(path)) out.push_back(entry.number);
  return out;
}

std::vector<Numbered> numbered_entries(const std::string& path) {
  std::vector<Numbered> out;
  auto folder = file::Folder::open(file::WORKING_FOLDER, path.c_str(), file::Follow::No);
  if (!folder) return out;
  while (const auto entry = folder->next()) {
    if (auto n = number<std::int64_t>(entry->name); n && *n > 0) out.push_back(Numbered{*n, entry->inode});
  }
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
      case 3:
        if (value.size() != 1) return std::nullopt;
        stat.state = value[0];
        break;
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
