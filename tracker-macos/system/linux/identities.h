#pragma once
// The programs of the rules' tables under the names Linux knows them by. The
// rules above the system seam know a program by its Mac bundle identifier
// (browsers, call programs, fixed display names) or by its executable's
// name on the Mac (the input, accessibility and works-alone lists). On
// Linux the same program shows itself through a desktop file, an
// executable, a window class, or a Flatpak or Snap id. One table, one row
// per program, joins the two, so the seam answers in the rules' terms for
// the front program, the owners of windows, the programs that play or
// record, and the process list alike.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tracker_macos::linux_system::identities {

// One kind of Linux name of a program; unused places stay empty.
using Names = std::array<std::string_view, 4>;

struct Program {
  // What the rules know the program by; empty when they know it only by
  // one of the two.
  std::string_view bundle_id{};
  std::string_view executable_as{};  // the executable's name on the Mac
  // Its Linux identities.
  Names flatpak{};     // Flathub application ids
  Names snap{};        // snap names
  Names desktop{};     // desktop file ids, without ".desktop"
  Names executable{};  // executables' file names
  Names wm_class{};    // WM_CLASS (either of its two parts)
};

// How one running program showed itself; each part absent or empty when it
// was not seen.
struct Seen {
  std::optional<std::string> flatpak{};
  std::optional<std::string> snap{};
  std::optional<std::string> desktop{};
  std::optional<std::string> executable{};
  std::vector<std::string> wm_class{};
};

std::span<const Program> programs();

// The program with one of the identities seen, looked for in the order of
// how surely each names one program: the sandbox's id, the desktop file,
// the executable, the window class. Letter case is ignored. Null when the
// program is in no row.
const Program* find(const Seen& seen);

// The file name of an executable as the rules know it: the Mac's name for
// an executable of the table that has one there, else the name as it is.
std::string executable_as(std::string_view file_name);

}  // namespace tracker_macos::linux_system::identities
