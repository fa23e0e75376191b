#include "tracker-macos/system/linux/autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/mac_impl/startup.h"
#include "tracker-macos/system/linux/linux_system.h"

namespace tracker_macos::linux_system::autostart {
namespace {

TEST(Autostart, TheEntryIsWrittenPrivatelyAndRemoved) {
  tracker_core::testing::TempFolder home;
  ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  LinuxSystem sys;
  const std::filesystem::path entry = home.path() / "config/autostart/com.quorvane.desktop.desktop";
  EXPECT_EQ(entry_path(), entry.string());
  EXPECT_EQ(mac_impl::startup::startup_entry(sys).command, std::nullopt);

  EXPECT_EQ(mac_impl::startup::set_startup_command(sys, "ignored"), std::nullopt);
  EXPECT_EQ(sys.login_item_status(), LoginItemStatus::Enabled);
  EXPECT_EQ(mac_impl::startup::startup_entry(sys).command, sys.executable_path());

  struct stat st {};
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(entry.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::stringstream text;
  text << std::ifstream(entry).rdbuf();
  EXPECT_NE(text.str().find("\nExec=\"" + *sys.executable_path() + "\"\n"), std::string::npos) << text.str();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()), {}), 1) << "nothing beside it";

  EXPECT_EQ(mac_impl::startup::remove_startup(sys), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(sys.login_item_status(), LoginItemStatus::NotRegistered);
  EXPECT_TRUE(sys.unregister_login_item()) << "removing a missing entry is no failure";
}

TEST(Autostart, AnEntryTheDesktopHidIsOff) {
  tracker_core::testing::TempFolder home;
  ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  home.write("autostart/com.quorvane.desktop.desktop", "[Desktop Entry]\nExec=/x\nHidden=true\n");
  EXPECT_EQ(status(), LoginItemStatus::NotRegistered);
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  ::setenv("HOME", home.path().c_str(), 1);
  EXPECT_EQ(entry_path(), (home.path() / ".config/autostart/com.quorvane.desktop.desktop").string());
}

TEST(Autostart, ThePathIsQuotedSoNothingInItIsReadAsCode) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> exec;
  };
  const Case cases[] = {
      {"/usr/bin/quorvane", R"("/usr/bin/quorvane")"},
      {"/opt/My App/quorvane", R"("/opt/My App/quorvane")"},
      {"/tmp/a\"b", R"("/tmp/a\\"b")"},
      {"/tmp/$(rm -rf ~)`x`", R"("/tmp/\\$(rm -rf ~)\\`x\\`")"},
      {"/tmp/back\\slash", R"("/tmp/back\\\\slash")"},
      {"/tmp/100%u", R"("/tmp/100%%u")"},
      {"quorvane", std::nullopt},
      {"/tmp/two\nlines", std::nullopt},
      {"/tmp/tab\there", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exec_value(c.path), c.exec ? std::optional<std::string>(*c.exec) : std::nullopt) << c.path;
  }
}

}  // namespace
}  // namespace tracker_macos::linux_system::autostart
