#pragma once
// Installing on Linux, where the package is the program itself (the page is
// embedded in it): the verified bytes are written beside the running
// executable and renamed over it in one step, so a crash or a full disk
// leaves either the old program or the new one, never half of one. Then the
// program starts again as the new version.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane_lib::updates::self_update {

// The running program's own file, as the system names it; never taken from
// anything the service sent. Fails when the file was removed or replaced
// since the program started.
std::expected<std::filesystem::path, std::string> own_executable();

// Whether the bytes are a program this system can start (an ELF file).
bool is_program(std::string_view bytes);

// Replaces the file at path with the bytes: written to a new file in the
// same folder, synced to the disk, given the old file's permissions, then
// renamed over the old one and the folder synced. On a failure the old file
// is untouched and the new one removed.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

// Makes the program at path start in place of this process once the process
// exits normally (std::exit, or a return from main). The descriptors this
// process opened are not handed on.
void relaunch_at_exit(std::filesystem::path path);

// Starts the program at path in place of this process now, with no
// arguments beyond its name. Returns only when that failed, with the reason.
std::string relaunch_now(const std::filesystem::path& path);

}  // namespace quorvane_lib::updates::self_update
