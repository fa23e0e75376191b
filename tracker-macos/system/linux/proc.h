#pragma once
// Reading the kernel's process files under /proc: the few raw reads the
// Linux system needs, and the parsers of what they hold.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tracker_macos::linux_system::proc {

// A whole small file, such as a /proc entry (whose size the kernel reports
// as 0, so it is read until the end); none when it cannot be read.
std::optional<std::string> read_file(const std::string& path);
// The target of a symbolic link.
std::optional<std::string> read_link(const std::string& path);
// The entries of a folder whose names are whole positive numbers, in the
// folder's order.
std::vector<std::int64_t> numeric_entries(const std::string& path);
// The same with each entry's inode number: under /proc a process's folder
// keeps its number while the process lives, and a new process under the
// same id gets another.
struct Numbered {
  std::int64_t number = 0;
  std::uint64_t inode = 0;
};
std::vector<Numbered> numbered_entries(const std::string& path);

// The fields of /proc/<pid>/stat the platform reads.
struct Stat {
  std::int64_t parent = 0;
  std::uint64_t user_ticks = 0;
  std::uint64_t system_ticks = 0;
  std::uint64_t start_ticks = 0;  // clock ticks after boot
  char state = 0;                 // 'R' running, 'S' sleeping, … 'Z' a zombie

  friend bool operator==(const Stat&, const Stat&) = default;
};

// The command name in the middle may hold spaces and parentheses, so the
// fields are counted from the last closing parenthesis.
std::optional<Stat> parse_stat(std::string_view text);
// The boot instant ("btime", epoch seconds) from /proc/stat.
std::optional<std::int64_t> parse_boot_time(std::string_view text);

}  // namespace tracker_macos::linux_system::proc
