#include "apps/desktop/app/shell/open_uri.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tracker-core/file.h"
#include "tracker-core/testing/poll.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/system/linux/autostart.h"

namespace quorvane_lib::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view SCHEME = "x-quorvane-probe";

// A desktop whose one program for the probe's scheme writes down the
// creation mask it was started with and the address it was given.
class ProbeDesktop {
 public:
  ProbeDesktop() {
    const fs::path probe = dir_.write("probe", "#!/bin/sh\n{ umask; echo \"$1\"; } > \"$0.part\" && mv \"$0.part\" \"$0.out\"\n");
    fs::permissions(probe, fs::perms::owner_all);
    // Quoted, as the test folder lies inside the checkout, whose path may
    // hold spaces.
    const auto exec = tracker_macos::linux_system::autostart::exec_value(probe.string());
    dir_.write("share/applications/quorvane-probe.desktop",
               "[Desktop Entry]\nType=Application\nName=Probe\nExec=" + exec.value() + " %u\nMimeType=x-scheme-handler/" +
                   std::string(SCHEME) + ";\n");
    dir_.write("config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/" + std::string(SCHEME) + "=quorvane-probe.desktop\n");
    // GIO reads these once, at its first look for a program.
    ::setenv("XDG_DATA_HOME", (dir_.path() / "share").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (dir_.path() / "none").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (dir_.path() / "none").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_.path() / "no-bus").string()).c_str(), 1);
    out_ = probe.string() + ".out";
  }

  // What the probe wrote, once it has.
  std::string written() const {
    tracker_core::testing::poll_until([&] { return fs::exists(out_); }, std::chrono::seconds(60),
                                      std::chrono::milliseconds(5));
    std::ifstream in(out_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  tracker_core::testing::TempFolder dir_;
  fs::path out_;
};

TEST(OpenUri, TheProgramStartedKeepsTheMaskTheProcessBeganWith) {
  ProbeDesktop desktop;
  const mode_t before = ::umask(022);
  tracker_core::file::keep_new_files_private();
  const std::string address = std::string(SCHEME) + "://app/page";
  const auto opened = open_uri(address);
  ::umask(before);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(desktop.written(), "0022\n" + address + "\n");
}

TEST(OpenUri, AnAddressNoProgramTakesFails) {
  ProbeDesktop desktop;
  EXPECT_FALSE(open_uri("x-quorvane-nobody://app/page"));
}

}  // namespace
}  // namespace quorvane_lib::shell
