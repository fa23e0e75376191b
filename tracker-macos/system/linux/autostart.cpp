#include "tracker-macos/system/linux/autostart.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tracker-core/file.h"

namespace tracker_macos::linux_system::autostart {
namespace {

namespace file = tracker_core::file;

constexpr std::string_view ENTRY_NAME = "com.quorvane.desktop.desktop";
constexpr std::size_t MAX_ENTRY_BYTES = 64 * 1024;

std::string failure(std::string_view what, const std::string& path, const std::error_code& ec) {
  return "Couldn't " + std::string(what) + " " + path + ": " + ec.message();
}

bool hidden(std::string_view text) {
  bool in_main = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.starts_with("[")) in_main = line == "[Desktop Entry]";
    if (in_main && (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> entry_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // A relative value is to be ignored.
  if (config != nullptr && config[0] == '/') return std::string(config) + "/autostart/" + std::string(ENTRY_NAME);
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/autostart/" + std::string(ENTRY_NAME);
  return std::nullopt;
}

LoginItemStatus status() {
  const auto path = entry_path();
  if (!path) return LoginItemStatus::NotRegistered;
  auto fd = file::open_read(*path);
  if (!fd) return LoginItemStatus::NotRegistered;
  const auto text = file::read_all(*fd, MAX_ENTRY_BYTES);
  if (!text || hidden(*text)) return LoginItemStatus::NotRegistered;
  return LoginItemStatus::Enabled;
}

std::optional<std::string> exec_value(std::string_view executable) {
  if (!executable.starts_with('/')) return std::nullopt;
  std::string out = "\"";
  for (const char c : executable) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::nullopt;
    // Inside quotes these four are escaped with a backslash; the file's own
    // string escaping then doubles every backslash; a percent sign would
    // start a field code.
    if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";
      out += c;
    } else if (c == '\\') {
      out += "\\\\\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::expected<void, std::string> add(std::string_view executable) {
  const auto path = entry_path();
  if (!path) return std::unexpected(std::string("Couldn't find the home folder for the autostart entry"));
  const auto exec = exec_value(executable);
  if (!exec) return std::unexpected("Couldn't start " + std::string(executable) + " at login: its path is unusual");
  const std::string content = "[Desktop Entry]\nType=Application\nName=Quorvane\nExec=" + *exec +
                              "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";

  const std::filesystem::path target(*path);
  if (auto made = file::make_private_folder(target.parent_path()); !made)
    return std::unexpected(failure("make", target.parent_path(), made.error()));
  // Replaced whole, so the desktop never reads half an entry.
  if (auto replaced = file::replace_atomically(target, content); !replaced)
    return std::unexpected(failure("write", *path, replaced.error().error));
  return {};
}

std::expected<void, std::string> remove() {
  const auto path = entry_path();
  if (!path) return {};
  if (auto removed = file::remove(*path); !removed && removed.error() != std::errc::no_such_file_or_directory) {
    return std::unexpected(failure("remove", *path, removed.error()));
  }
  return {};
}

}  // namespace tracker_macos::linux_system::autostart
