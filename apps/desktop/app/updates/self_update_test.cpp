#include "apps/desktop/app/updates/self_update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <fstream>
#include <optional>

#include "tracker-core/testing/temp_folder.h"

namespace quorvane_lib::updates::self_update {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tracker_core::testing::names_in;

std::string content(const fs::path& path) { return tracker_core::testing::content_of(path); }

TEST(SelfUpdate, ReplacingAFileKeepsItsPermissionsAndLeavesNothingBeside) {
  tracker_core::testing::TempFolder dir;
  const fs::path program = dir.path() / "quorvane";
  std::ofstream(program) << "old";
  ASSERT_EQ(::chmod(program.c_str(), 0750), 0);
  ASSERT_TRUE(replace_file(program, "new program"));
  EXPECT_EQ(content(program), "new program");
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_THAT(names_in(dir.path()), ElementsAre("quorvane"));

  // A folder that takes no new file leaves the old program as it was.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
  if (::access(dir.path().c_str(), W_OK) != 0) {  // not when the tests run as root
    EXPECT_FALSE(replace_file(program, "newer"));
    EXPECT_EQ(content(program), "new program");
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
}

TEST(SelfUpdate, TheOwnExecutableIsTheRunningTestProgram) {
  const auto own = own_executable();
  ASSERT_TRUE(own) << own.error();
  const auto header = own_header();
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->size(), HEADER_BYTES);
  EXPECT_EQ(foreign_program(content(*own), *header), std::nullopt);
}

// An ELF header of that word size (1: 32-bit, 2: 64-bit), byte order (1:
// little-endian, 2: big-endian), type and machine.
std::string elf(unsigned char word, unsigned char order, std::uint16_t type, std::uint16_t machine) {
  std::string h(word == 2 ? 64 : 52, '\0');
  h.replace(0, 4, "\x7f" "ELF");
  h[4] = static_cast<char>(word);
  h[5] = static_cast<char>(order);
  h[6] = 1;
  const auto put = [&](std::size_t at, std::uint16_t v) {
    h[at + (order == 1 ? 0 : 1)] = static_cast<char>(v & 0xff);
    h[at + (order == 1 ? 1 : 0)] = static_cast<char>(v >> 8);
  };
  put(16, type);
  put(18, machine);
  return h;
}

TEST(SelfUpdate, OnlyAProgramOfTheRunningOnesWordSizeByteOrderAndProcessorIsOne) {
  constexpr std::uint16_t EXEC = 2, DYN = 3, REL = 1, X86_64 = 62, ARM64 = 183, X86 = 3, S390 = 22;
  const std::string here = elf(2, 1, DYN, X86_64);
  const std::string not_here = "the package isn't a program for this system";
  struct Case {
    const char* what;
    std::string package;
    std::string running;
    std::optional<std::string> problem;
  } cases[] = {
      {"the same kind", here, here, {}},
      {"a fixed-address program", elf(2, 1, EXEC, X86_64), here, {}},
      {"followed by the rest of the program", here + std::string(4096, 'x'), here, {}},
      {"a 32-bit one where 32-bit runs", elf(1, 1, EXEC, X86), elf(1, 1, DYN, X86), {}},
      {"a big-endian one where big-endian runs", elf(2, 2, DYN, S390), elf(2, 2, EXEC, S390), {}},
      {"a script", "#!/bin/sh\necho hi\n", here, not_here},
      {"nothing", "", here, not_here},
      {"a header cut short", here.substr(0, 40), here, not_here},
      {"a 64-bit header in 52 bytes", here.substr(0, 52), here, not_here},
      {"no word size", elf(0, 1, DYN, X86_64), here, not_here},
      {"no byte order", elf(2, 0, DYN, X86_64), here, not_here},
      {"a piece to link, not a program", elf(2, 1, REL, X86_64), here, not_here},
      {"32-bit on 64-bit", elf(1, 1, DYN, X86_64), here, not_here + " (it is 32-bit, this one 64-bit)"},
      {"64-bit on 32-bit", here, elf(1, 1, DYN, X86_64), not_here + " (it is 64-bit, this one 32-bit)"},
      {"big-endian on little-endian", elf(2, 2, DYN, X86_64), here, not_here + " (it is big-endian, this one little-endian)"},
      {"another processor", elf(2, 1, DYN, ARM64), here, not_here + " (it is for ARM64, this one for x86-64)"},
      {"an unnamed processor", elf(2, 1, DYN, 9999), here, not_here + " (it is for machine 9999, this one for x86-64)"},
      {"an unreadable running program", here, "", not_here + " (the running program's own header can't be read)"},
  };
  for (const auto& c : cases) EXPECT_EQ(foreign_program(c.package, c.running), c.problem) << c.what;
}

TEST(SelfUpdate, AFolderThisUserCannotWriteTurnsUpdatesOff) {
  tracker_core::testing::TempFolder dir;
  const fs::path program = dir.path() / "bin" / "quorvane";
  fs::create_directories(program.parent_path());
  EXPECT_EQ(cannot_replace(program), std::nullopt);

  // Root writes everywhere, so a user's view is taken in a child process
  // that has become nobody.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(program.parent_path().c_str(), 0555), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    // The folder must be reachable, or the answer would say nothing.
    if (::access(program.parent_path().c_str(), X_OK) != 0) ::_exit(2);
    const auto why = cannot_replace(program);
    const std::string expected = "Quorvane is installed in " + program.parent_path().string() +
                                 ", which only an administrator can change; it gets new versions with the "
                                 "system's updates";
    ::_exit(why == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(::chmod(program.parent_path().c_str(), 0755), 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "the test folder can't be reached by another user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quorvane_lib::updates::self_update
