#pragma once
// The program's one log: "[date][time UTC][target][LEVEL] message" lines on
// standard output and in a file kept under a size limit. Targets are module
// paths such as "tracker_core::clock".

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tracker_core::log {

enum class Level { Error, Warn, Info, Debug, Trace };

std::string_view level_text(Level level);

// Formats one line (without the newline) for the given epoch milliseconds.
std::string format_line(std::int64_t now_ms, std::string_view target, Level level, std::string_view message);

inline constexpr std::uintmax_t MAX_FILE_BYTES = 40000;

// Also write to this file from now on. A file that already holds the limit is
// begun anew. Returns false when the file cannot be opened (standard output
// still gets every line).
bool open_file(const std::filesystem::path& path);
void close_file();
// Tests silence standard output.
void set_stdout(bool on);

void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }

}  // namespace tracker_core::log
