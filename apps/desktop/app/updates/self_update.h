#pragma once
// Installing on Linux, where the package is the program itself (the page is
// embedded in it). The verified bytes are written beside the running
// executable as the new version, whole or not at all; the program's own file
// stays as it is until the new version has shown that it runs here. Every
// start of the program first tries a new version waiting beside it: started
// as a child, it says when it is up (mark_started) and, once it has run a
// while, that it has settled (mark_settled); only then does it take the
// program's place. The process that tried it waits for its end meanwhile,
// passing on the signals that ask it to end. One that ends before it is up
// (a library this system lacks, a crash in its first instant, any failure
// before the program is up), dies before it has settled, or hangs past its
// bound, is removed, and the program that tried it goes on. So whoever
// starts the program next, the restart after an install or a start by hand
// or at login, runs a version that ran here.
//
// A child on trial ends with the process that tries it until it has
// settled, so no hung version outlives it holding the instance guard; a
// start that finds a trial under way waits for it (see trial_under_way).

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

// The program's own file as the person starts it: the running file, or
// for a new version on trial the program's file it is to take the place
// of. Fails as own_executable does.
std::expected<std::filesystem::path, std::string> program_path();

// First thing in main: a start on trial (see run_new_version) keeps to
// itself how it says how it goes, away from the programs it starts.
void take_start_mark();
// Whether this process is a new version on trial that has not yet settled.
bool on_trial();
// This process is up: the program that tried it learns so, and waits for
// it to settle. Never fails.
void mark_started();
// This process has run a while (its page answered, a tracking cycle ran):
// it takes the program's place, no longer ends along with the program that
// tried it, and a program an earlier version's install kept beside goes.
// Never fails.
void mark_settled();
// This process ends on purpose before it has settled (the person quit, or
// the session ends): the program that tried it keeps the version for the
// next start rather than counting the end against it. Never fails.
void mark_closing();
// Another instance of the program runs, which this one handed over to
// without being tried: the new version waits for a later start. Never
// fails.
void mark_not_tried();

// Whether another start is trying the new version waiting beside the
// program at path now.
bool trial_under_way(const std::filesystem::path& program);

// What came of a start's try of the new version waiting beside the program.
struct Tried {
  enum class How : std::uint8_t {
    Nothing,   // no new version waits
    UnderWay,  // another start is trying it
    Ran,       // it ran in this one's place and ended (or ended along with this process): end with code
    Failed,    // it didn't come up, died young, hung or ended on its own: this one goes on as the program
    NotTried,  // it found another instance running and handed over to it: it waits for a later start
  };
  How how = How::Nothing;
  int code = 0;

  friend bool operator==(const Tried&, const Tried&) = default;
};

// How long a new version on trial may take: to be up from its start, and
// to settle once up. It settles by itself at most NEW_VERSION_SETTLES_WITHIN
// after it is up (sooner once its page answered and a tracking cycle ran),
// unless its loop is stuck. So a start that tries a new version leaves the
// person with a working program, the new one or the old, at most
// NEW_VERSION_UP_WAIT + NEW_VERSION_SETTLE_WAIT after it began.
inline constexpr std::chrono::seconds NEW_VERSION_UP_WAIT{180};
inline constexpr std::chrono::seconds NEW_VERSION_SETTLES_WITHIN{120};
inline constexpr std::chrono::seconds NEW_VERSION_SETTLE_WAIT{180};
struct TrialWaits {
  std::chrono::seconds up = NEW_VERSION_UP_WAIT;
  std::chrono::seconds settled = NEW_VERSION_SETTLE_WAIT;
};

// Tries the new version waiting beside the program at path, if one waits
// and no other start is trying it: it runs as a child, and this waits for
// its end, passing on the signals that ask it to end (its exit code: 128
// and the signal's number when a signal ended it). One not up, or not
// settled, within its wait is ended, and removed as one that failed is.
// One that proves nothing either way (it was asked to end along with this
// process, or closed on purpose before it settled) stays for the next
// start. A try cut short (the process that tried it was killed) or one
// that ended with code 0 on its own before it settled counts against the
// version: after CUT_SHORT_TRIALS such tries in a row it is removed.
inline constexpr int CUT_SHORT_TRIALS = 2;
Tried run_new_version(const std::filesystem::path& program, TrialWaits waits = {});

// Where the count of a waiting version's tries that came to nothing in a
// row (cut short, or ended on their own before they settled) is kept,
// beside it, while it waits.
std::filesystem::path trials_of(const std::filesystem::path& program);

// Makes the program at path start in place of this process once the process
// exits normally (std::exit, or a return from main); it then tries the new
// version waiting beside it. The descriptors this process opened are not
// handed on.
void relaunch_at_exit(std::filesystem::path path);

// Starts the program at path in place of this process now, with no
// arguments beyond its name. Returns only when that failed, with the reason.
std::string relaunch_now(const std::filesystem::path& path);

}  // namespace quorvane_lib::updates::self_update
