#pragma once
// The program's own GNOME Shell extension (its source beside this file,
// in shell_extension/), which tells the program what GNOME shows (see
// gnome_shell.h). The program writes it into the person's extensions
// folder ($XDG_DATA_HOME/gnome-shell/extensions/<uuid>/) at the person's
// click, in the form the running Shell loads (a script for GNOME 43 and
// 44, an ES module from 45 on), naming the program's executable as the one
// process it answers, and switches it on: through the Shell's extensions
// service where the Shell knows it already, else in the Shell's settings,
// so that the Shell starts it at its next start (on Wayland, the next
// login).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tracker-macos/mac_system.h"

namespace tracker_macos::linux_system::shell_extension {

inline constexpr std::string_view UUID = "desktop@quorvane.com";
// The oldest Shell the extension is written for.
inline constexpr int OLDEST_SHELL = 43;

// The major version of a Shell's version text ("43.9", "45.rc"); none when
// the text is no version.
std::optional<int> shell_major(std::string_view version);

struct Files {
  std::string extension_js;
  std::string metadata_json;

  friend bool operator==(const Files&, const Files&) = default;
};

// The extension for that Shell, answering only the program at that path;
// none for a Shell older than OLDEST_SHELL.
std::optional<Files> files(int shell_major, std::string_view program);

// What is known of the Shell and of the extension there.
struct Facts {
  std::optional<std::string> shell_version;  // none: the Shell did not tell it
  bool user_extensions_on = true;  // the person has not switched extensions off
  bool installed = false;  // the extension's files are the ones the program would write now
  bool switched_on = false;  // listed among the extensions the Shell enables
  bool failed = false;  // the running Shell tried it and it failed
};

// Where the person stands with an extension that does not answer, from
// the facts.
PermissionSetup setup(const Facts& facts);

// The extensions folder of the person (absolute); none without a usable
// home folder.
std::optional<std::string> extensions_folder();

class Extension {
 public:
  // The program's executable, which the extension will answer.
  explicit Extension(std::string program);

  // Where the person stands while the extension does not answer; none
  // where no GNOME Shell is on the session bus.
  std::optional<PermissionSetup> setup();

  // Writes the extension for the running Shell and switches it on. Why
  // not, in the person's words.
  std::expected<void, std::string> install();

 private:
  std::string program_;
};

}  // namespace tracker_macos::linux_system::shell_extension
