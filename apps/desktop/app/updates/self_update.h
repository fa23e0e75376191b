#pragma once
// Installing on Linux, where the package is the program itself (the page is
// embedded in it). The verified bytes are written beside the running
// executable as the new version, whole or not at all; the program's own file
// stays as it is until the new version has shown that it starts here. Every
// start of the program first tries a new version waiting beside it: started
// as a child, it says when it is up (mark_started), and only then does it
// take the program's place, the process that tried it waiting for its end.
// One that ends before it is up (a library this system lacks, a crash in its
// first instant, any failure before the program is up) is removed, and the
// program that tried it goes on. So whoever starts the program next, the
// restart after an install or a start by hand or at login, runs a version
// that started here.

#include <chrono>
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

// Where a new version waits beside the program until it has started: a
// hidden file in the same folder.
std::filesystem::path waiting_of(const std::filesystem::path& program);

// Writes the bytes as the new version waiting beside the program at path,
// as replace_file writes (with the program's permissions). The program
// itself is left as it is.
std::expected<void, std::string> place_new_version(const std::filesystem::path& program, std::string_view bytes);

// Where an install by an earlier version of the program kept the program it
// replaced, until the new one started.
std::filesystem::path previous_of(const std::filesystem::path& program);

// First thing in main: a start on trial (see run_new_version) keeps to
// itself how it says it is up, away from the programs it starts.
void take_start_mark();
// Whether this process is a new version on trial that has not yet said it
// is up.
bool on_trial();
// This process is up: the program that tried it learns so, and a program
// an earlier version's install kept beside goes. Never fails.
void mark_started();

// Tries the new version waiting beside the program at path, if one waits
// and no other start is trying it. Once it is up it takes the program's
// place, and this waits for its end, passing on the signals that ask it to
// end: its exit code (128 and the signal's number when a signal ended it).
// None when there was nothing to try, or when it ended before it was up or
// was not up within `up_within` (it is ended then): it is removed, why is
// logged, and the caller goes on as the program. One ended along with this
// process before it was up (the session ended) stays for the next start:
// its exit code then.
inline constexpr std::chrono::seconds NEW_VERSION_UP_WAIT{180};
std::optional<int> run_new_version(const std::filesystem::path& program,
                                   std::chrono::seconds up_within = NEW_VERSION_UP_WAIT);

// Makes the program at path start in place of this process once the process
// exits normally (std::exit, or a return from main); it then tries the new
// version waiting beside it. The descriptors this process opened are not
// handed on.
void relaunch_at_exit(std::filesystem::path path);

// Starts the program at path in place of this process now, with no
// arguments beyond its name. Returns only when that failed, with the reason.
std::string relaunch_now(const std::filesystem::path& path);

}  // namespace quorvane_lib::updates::self_update
