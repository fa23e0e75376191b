#include "tracker-macos/system/linux/identities.h"

#include <array>

#include "tracker-core/unicode.h"

namespace tracker_macos::linux_system::identities {
namespace {

using tracker_core::unicode::equals_ascii_ignoring_case;

// Desktop file ids are those of the distributions' and the makers' own
// packages and of the Flathub exports; executables are the files that run
// (what /proc/<pid>/exe and the sound server's process binary name), not
// the launch scripts in /usr/bin; window classes are those the programs'
// desktop files declare as StartupWMClass.
constexpr std::array<Program, 26> PROGRAMS{{
    // Web browsers.
    {.bundle_id = "com.google.Chrome",
     .flatpak = {"com.google.Chrome"},
     .desktop = {"google-chrome", "google-chrome-beta", "google-chrome-unstable", "com.google.Chrome"},
     .executable = {"chrome"},  // /opt/google/chrome/chrome
     .wm_class = {"Google-chrome"}},
    {.bundle_id = "org.chromium.Chromium",
     .flatpak = {"org.chromium.Chromium"},
     .snap = {"chromium"},
     .desktop = {"chromium", "chromium-browser", "org.chromium.Chromium"},
     .executable = {"chromium", "chromium-browser"},  // Debian's /usr/lib/chromium/chromium
     .wm_class = {"Chromium"}},
    {.bundle_id = "com.microsoft.edgemac",
     .flatpak = {"com.microsoft.Edge"},
     .desktop = {"microsoft-edge", "com.microsoft.Edge"},
     .executable = {"msedge"},  // /opt/microsoft/msedge/msedge
     .wm_class = {"Microsoft-edge"}},
    {.bundle_id = "com.brave.Browser",
     .flatpak = {"com.brave.Browser"},
     .snap = {"brave"},
     .desktop = {"brave-browser", "com.brave.Browser"},
     .executable = {"brave"},  // /opt/brave.com/brave/brave
     .wm_class = {"Brave-browser"}},
    {.bundle_id = "com.operasoftware.Opera",
     .flatpak = {"com.opera.Opera"},
     .desktop = {"opera", "com.opera.Opera"},
     .executable = {"opera"}},
    {.bundle_id = "com.vivaldi.Vivaldi",
     .flatpak = {"com.vivaldi.Vivaldi"},
     .desktop = {"vivaldi-stable", "com.vivaldi.Vivaldi"},
     .executable = {"vivaldi-bin"}},  // /opt/vivaldi/vivaldi-bin
    {.bundle_id = "org.mozilla.firefox",
     .flatpak = {"org.mozilla.firefox"},
     .snap = {"firefox"},
     .desktop = {"firefox", "firefox-esr", "org.mozilla.firefox"},
     .executable = {"firefox", "firefox-esr"},  // Debian's /usr/lib/firefox-esr/firefox-esr
     .wm_class = {"firefox"}},
    {.bundle_id = "org.mozilla.firefoxdeveloperedition",
     .desktop = {"firefox-devedition", "firefox-developer-edition"}},
    {.bundle_id = "org.mozilla.nightly", .desktop = {"firefox-nightly"}},
    {.bundle_id = "app.zen-browser.zen",
     .flatpak = {"app.zen_browser.zen"},
     .desktop = {"app.zen_browser.zen"},
     .executable = {"zen", "zen-bin"}},
    {.bundle_id = "io.gitlab.librewolf-community",
     .flatpak = {"io.gitlab.librewolf-community"},
     .desktop = {"librewolf", "io.gitlab.librewolf-community"},
     .executable = {"librewolf"}},
    {.bundle_id = "net.waterfox.waterfox",
     .flatpak = {"net.waterfox.waterfox"},
     .desktop = {"waterfox", "net.waterfox.waterfox"},
     .executable = {"waterfox"}},
    {.bundle_id = "one.ablaze.floorp",
     .flatpak = {"one.ablaze.floorp"},
     .desktop = {"floorp", "one.ablaze.floorp"},
     .executable = {"floorp"}},
    {.bundle_id = "net.mullvad.mullvadbrowser",
     .flatpak = {"net.mullvad.MullvadBrowser"},
     .desktop = {"net.mullvad.MullvadBrowser"},
     .wm_class = {"Mullvad Browser"}},

    // Call and meeting programs.
    {.bundle_id = "us.zoom.xos",
     .flatpak = {"us.zoom.Zoom"},
     .desktop = {"Zoom", "us.zoom.Zoom"},
     .executable = {"zoom"}},  // /opt/zoom/zoom
    // The maker's own client, retired, and the web client's wrapper.
    {.bundle_id = "com.microsoft.teams",
     .flatpak = {"com.microsoft.Teams", "com.github.IsmaelMartinez.teams_for_linux"},
     .snap = {"teams-for-linux"},
     .desktop = {"teams-for-linux", "com.microsoft.Teams", "com.github.IsmaelMartinez.teams_for_linux"},
     .executable = {"teams", "teams-for-linux"}},  // /usr/share/teams/teams
    {.bundle_id = "com.tinyspeck.slackmacgap",
     .flatpak = {"com.slack.Slack"},
     .snap = {"slack"},
     .desktop = {"slack", "com.slack.Slack"},
     .executable = {"slack"}},  // /usr/lib/slack/slack
    {.bundle_id = "Cisco-Systems.Spark",
     .flatpak = {"com.cisco.Webex"},
     .desktop = {"webex", "com.cisco.Webex"},
     .executable = {"CiscoCollabHost"}},  // /opt/Webex/bin/CiscoCollabHost
    {.bundle_id = "com.skype.skype",
     .flatpak = {"com.skype.Client"},
     .snap = {"skype"},
     .desktop = {"skypeforlinux", "com.skype.Client"},
     .executable = {"skypeforlinux"}},  // /usr/share/skypeforlinux/skypeforlinux
    {.bundle_id = "com.hnc.Discord",
     .flatpak = {"com.discordapp.Discord"},
     .snap = {"discord"},
     .desktop = {"discord", "com.discordapp.Discord"},
     .executable = {"Discord"}},  // /usr/share/discord/Discord

    // Programs the rules give a fixed name.
    {.bundle_id = "com.microsoft.VSCode",
     .flatpak = {"com.visualstudio.code"},
     .snap = {"code"},
     .desktop = {"code", "com.visualstudio.code"},
     .executable = {"code"},  // /usr/share/code/code
     .wm_class = {"Code"}},
    {.bundle_id = "com.microsoft.VSCodeInsiders",
     .snap = {"code-insiders"},
     .desktop = {"code-insiders"},
     .executable = {"code-insiders"},
     .wm_class = {"Code - Insiders"}},

    // Programs the process rules know by their Mac executable.
    // The background service, which on the Mac has a name of its own:
    // it runs whenever the program is installed, while no one controls
    // the computer.
    {.executable_as = "TeamViewer_Service", .executable = {"teamviewerd"}},  // /opt/teamviewer/tv_bin/
    {.executable_as = "HandBrake",
     .flatpak = {"fr.handbrake.ghb"},
     .desktop = {"fr.handbrake.ghb"},
     .executable = {"ghb"}},
    {.executable_as = "maya", .executable = {"maya.bin"}},              // /usr/autodesk/maya<year>/bin/
    {.executable_as = "pgAdmin 4", .executable = {"pgadmin4"}},         // /usr/pgadmin4/bin/
}};

bool listed(const Names& names, std::string_view name) {
  if (name.empty()) return false;
  for (std::string_view n : names) {
    if (!n.empty() && equals_ascii_ignoring_case(n, name)) return true;
  }
  return false;
}

template <class Test>
const Program* first(Test&& test) {
  for (const Program& program : PROGRAMS) {
    if (test(program)) return &program;
  }
  return nullptr;
}

}  // namespace

std::span<const Program> programs() { return PROGRAMS; }

const Program* find(const Seen& seen) {
  const auto by = [](const std::optional<std::string>& name, Names Program::*kind) -> const Program* {
    if (!name) return nullptr;
    return first([&](const Program& p) { return listed(p.*kind, *name); });
  };
  if (const Program* p = by(seen.flatpak, &Program::flatpak)) return p;
  if (const Program* p = by(seen.snap, &Program::snap)) return p;
  if (const Program* p = by(seen.desktop, &Program::desktop)) return p;
  if (const Program* p = by(seen.executable, &Program::executable)) return p;
  for (const std::string& name : seen.wm_class) {
    if (const Program* p = first([&](const Program& p) { return listed(p.wm_class, name); })) return p;
  }
  return nullptr;
}

std::string executable_as(std::string_view file_name) {
  const Program* p = first([&](const Program& p) { return !p.executable_as.empty() && listed(p.executable, file_name); });
  return std::string(p != nullptr ? p->executable_as : file_name);
}

}  // namespace tracker_macos::linux_system::identities
