#include "tracker-macos/system/linux/identities.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "tracker-core/unicode.h"
#include "tracker-core/works_alone.h"
#include "tracker-macos/browsers.h"
#include "tracker-macos/calls.h"
#include "tracker-macos/names.h"
#include "tracker-macos/programs.h"

namespace tracker_macos::linux_system::identities {
namespace {

std::optional<std::string> bundle_of(const Seen& seen) {
  const Program* program = find(seen);
  if (program == nullptr || program->bundle_id.empty()) return std::nullopt;
  return std::string(program->bundle_id);
}

TEST(Identities, LinuxNamesReachTheRulesAsTheirMacIdentifiers) {
  struct Case {
    const char* what;
    Seen seen;
    std::optional<std::string> bundle_id;
  };
  const Case cases[] = {
      {"Debian's Chromium by its desktop file", {.desktop = "chromium"}, "org.chromium.Chromium"},
      {"Debian's Firefox ESR by its executable", {.executable = "firefox-esr"}, "org.mozilla.firefox"},
      {"Google Chrome started from a terminal", {.executable = "chrome"}, "com.google.Chrome"},
      {"Chromium from Flathub", {.flatpak = "org.chromium.Chromium", .executable = "chromium"}, "org.chromium.Chromium"},
      // The snap's browser runs an executable named as Google Chrome's.
      {"Chromium's snap", {.snap = "chromium", .executable = "chrome"}, "org.chromium.Chromium"},
      {"Firefox's snap", {.snap = "firefox", .desktop = "firefox_firefox"}, "org.mozilla.firefox"},
      {"Zoom by its desktop file, in another case", {.desktop = "zoom"}, "us.zoom.xos"},
      {"Discord by its executable", {.executable = "Discord"}, "com.hnc.Discord"},
      {"the Teams client for Linux", {.executable = "teams-for-linux"}, "com.microsoft.teams"},
      {"Visual Studio Code by its window class", {.wm_class = {"code", "Code"}}, "com.microsoft.VSCode"},
      {"the desktop file before the executable", {.desktop = "code-insiders", .executable = "code"},
       "com.microsoft.VSCodeInsiders"},
      {"a program of no row", {.desktop = "org.gnome.TextEditor", .executable = "gnome-text-editor"}, std::nullopt},
      {"a process-list program has no bundle identifier", {.executable = "ghb"}, std::nullopt},
      {"nothing seen", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bundle_of(c.seen), c.bundle_id);
  }
}

TEST(Identities, TheRulesAboveTheSeamTakeTheLinuxPrograms) {
  EXPECT_TRUE(browsers::is_browser(*bundle_of({.desktop = "chromium"})));
  EXPECT_TRUE(browsers::is_browser(*bundle_of({.executable = "msedge"})));
  EXPECT_EQ(calls::mic_user(*bundle_of({.executable = "zoom"})), tracker_core::platform::MicUser{"Zoom"});
  EXPECT_EQ(calls::mic_user(*bundle_of({.executable = "firefox"})), tracker_core::platform::MicUser{});
  EXPECT_EQ(names::app_name(*bundle_of({.desktop = "Zoom"}), "Zoom Workplace", "zoom"), "Zoom");
}

TEST(Identities, ExecutablesTakeTheirMacNamesWhereTheRulesKnowThose) {
  EXPECT_EQ(executable_as("teamviewerd"), "TeamViewer_Service");
  EXPECT_EQ(executable_as("ghb"), "HandBrake");
  EXPECT_EQ(executable_as("chromium"), "chromium") << "only rows with a Mac executable rename";
  EXPECT_EQ(executable_as("sleep"), "sleep");
  EXPECT_EQ(executable_as(""), "");
}

// The table's own faults: a row the rules would not know, a name of one
// kind claimed by two rows, a row no Linux name reaches.
TEST(Identities, EveryRowIsKnownToARuleAndEveryLinuxNameToOneRow) {
  std::map<std::string, std::set<std::string>> claimed;  // kind and name -> rows
  for (const Program& p : programs()) {
    const std::string row = !p.bundle_id.empty() ? std::string(p.bundle_id) : std::string(p.executable_as);
    SCOPED_TRACE(row);
    ASSERT_FALSE(row.empty());
    if (!p.bundle_id.empty()) {
      constexpr std::string_view LINUX_NAME = "some linux name";
      const bool known = browsers::is_browser(p.bundle_id) || calls::mic_user(p.bundle_id) ||
                         names::app_name(p.bundle_id, LINUX_NAME, std::nullopt) != LINUX_NAME;
      EXPECT_TRUE(known) << "no rule knows the identifier";
    }
    const auto process_rules = [](std::string_view name) {
      return std::tuple(tracker_core::works_alone::works_alone_of(name), programs::assists_input(name),
                        programs::accessibility_tool(name), programs::automation_program(name));
    };
    bool named = false;
    const std::pair<std::string_view, Names> kinds[] = {
        {"flatpak", p.flatpak}, {"snap", p.snap}, {"desktop", p.desktop}, {"executable", p.executable},
        {"wm_class", p.wm_class}};
    for (const auto& [kind, list] : kinds) {
      for (std::string_view name : list) {
        if (name.empty()) continue;
        named = true;
        claimed[std::string(kind) + " " + tracker_core::unicode::ascii_lower(name)].insert(row);
        if (!p.executable_as.empty() && kind == "executable") {
          EXPECT_NE(process_rules(name), process_rules(p.executable_as)) << name << ": the Mac name changes nothing";
        }
      }
    }
    EXPECT_TRUE(named) << "no Linux name";
  }
  for (const auto& [name, rows] : claimed) EXPECT_EQ(rows.size(), 1u) << name << " is claimed twice";
}

}  // namespace
}  // namespace tracker_macos::linux_system::identities
