#pragma once
// The operating system this program was built for, and texts that name the
// system or a part of it, one wording per system, so a person reads their own
// system's words. Only texts for people (and the log) go through here: what
// is sent to the service keeps the names its contract gives.

#include <string_view>

namespace tracker_core {

enum class System { MacOs, Windows, Linux };

#if defined(__APPLE__)
inline constexpr System THIS_SYSTEM = System::MacOs;
#elif defined(_WIN32)
inline constexpr System THIS_SYSTEM = System::Windows;
#else
inline constexpr System THIS_SYSTEM = System::Linux;
#endif

inline constexpr System ALL_SYSTEMS[] = {System::MacOs, System::Windows, System::Linux};

// The page's name of the system: "macos", "windows" or "linux".
constexpr std::string_view system_key(System system) {
  switch (system) {
    case System::MacOs: return "macos";
    case System::Windows: return "windows";
    case System::Linux: return "linux";
  }
  return "linux";
}

struct SystemText {
  std::string_view on_mac;
  std::string_view on_windows;
  std::string_view on_linux;

  constexpr std::string_view on(System system) const {
    switch (system) {
      case System::MacOs: return on_mac;
      case System::Windows: return on_windows;
      case System::Linux: return on_linux;
    }
    return on_linux;
  }
  // In the words of the system this program runs on.
  constexpr std::string_view here() const { return on(THIS_SYSTEM); }
};

}  // namespace tracker_core
