#pragma once
// Installing on Linux, where the package is the program itself (the page is
// embedded in it): the verified bytes are written beside the running
// executable and renamed over it in one step, so a crash or a full disk
// leaves either the old program or the new one, never half of one. Then the
// program starts again as the new version. The program it replaced stays
// beside it until the new one has started, and takes its place again when
// the new one cannot start.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane_lib::updates::self_update {

// The running program's own file, as the system names it; never taken from
// anything the service sent. Fails when the file was removed or replaced
// since the program started.
std::expected<std::filesystem::path, std::string> own_executable();

// How much of the start of a program's file foreign_program reads: the
// longest ELF header.
inline constexpr std::size_t HEADER_BYTES = 64;

// The start of the running program's file, at most HEADER_BYTES.
std::expected<std::string, std::string> own_header();

// Why the bytes are no program that starts where the running one does
// (running: the start of its file): not an ELF program, or one for another
// word size, byte order or processor. None when they are such a program.
std::optional<std::string> foreign_program(std::string_view bytes, std::string_view running);

// Why this user can't replace the program at path: its folder can't be
// written (installed for the whole computer, or on a read-only disk). None
// when it can.
std::optional<std::string> cannot_replace(const std::filesystem::path& program);

// Replaces the file at path with the bytes: written to a new file in the
// same folder, synced to the disk, given the old file's permissions, then
// renamed over the old one and the folder synced. On a failure the old file
// is untouched and the new one removed.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

// Where the program an install replaced waits until the new one has
// started: a hidden file beside it.
std::filesystem::path previous_of(const std::filesystem::path& program);

// Replaces the program at path as replace_file does, keeping the program it
// replaces as previous_of(path) (a second name of the same file).
std::expected<void, std::string> replace_program(const std::filesystem::path& path, std::string_view bytes);

// The program at path has started: the one it replaced is no longer needed.
// Never fails.
void forget_previous(const std::filesystem::path& program);

// Makes the program at path start in place of this process once the process
// exits normally (std::exit, or a return from main). The descriptors this
// process opened are not handed on. When it cannot start, the program it
// replaced (previous_of) is put back and started instead.
void relaunch_at_exit(std::filesystem::path path);

// Starts the program at path in place of this process now, with no
// arguments beyond its name. Returns only when that failed, with the reason.
std::string relaunch_now(const std::filesystem::path& path);

}  // namespace quorvane_lib::updates::self_update
