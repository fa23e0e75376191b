#include "tracker-macos/system/linux/shell_extension.h"

#include <gio/gio.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <vector>

#include "tracker-core/file.h"
#include "tracker-core/json.h"
#include "tracker-macos/system/linux/dbus.h"
#include "tracker-macos/system/linux/proc.h"
#include "tracker-macos/system/linux/shell_extension/embedded.h"

namespace tracker_macos::linux_system::shell_extension {
namespace {

namespace file = tracker_core::file;
namespace source = tracker_macos::linux_system::shell_extension::source;

constexpr const char* SHELL = "org.gnome.Shell";
constexpr const char* SHELL_PATH = "/org/gnome/Shell";
constexpr const char* EXTENSIONS = "org.gnome.Shell.Extensions";
constexpr const char* SETTINGS_SCHEMA = "org.gnome.shell";
constexpr std::string_view CORE_MARK = "//@core";
// The extension's own version, which the Shell shows.
constexpr int VERSION = 1;
// The first Shell that loads extensions as ES modules.
constexpr int MODULE_SHELL = 45;
// The Shell's state of an extension it tried to start and could not.
constexpr double STATE_ERROR = 3;
constexpr std::chrono::milliseconds WAIT{1000};

using dbus::Variant;

// The reply, or null.
Variant call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
             GVariant* args, const char* reply_type) {
  auto reply = dbus::call(bus, {name, path, interface, method, args, reply_type}, WAIT);
  return reply ? std::move(*reply) : nullptr;
}

// A property of the Shell's extensions service; none when not told.
Variant property(GDBusConnection* bus, const char* name) {
  const Variant reply = call(bus, SHELL, SHELL_PATH, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", EXTENSIONS, name), "(v)");
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  return Variant(value);
}

std::optional<std::string> shell_version(GDBusConnection* bus) {
  const Variant v = property(bus, "ShellVersion");
  if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(v.get(), nullptr));
}

bool user_extensions_on(GDBusConnection* bus) {
  const Variant v = property(bus, "UserExtensionsEnabled");
  return !v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(v.get()) != FALSE;
}

// The Shell's description of the extension: empty when it does not know it.
Variant extension_info(GDBusConnection* bus) {
  return call(bus, SHELL, SHELL_PATH, EXTENSIONS, "GetExtensionInfo", g_variant_new("(s)", std::string(UUID).c_str()),
              "(a{sv})");
}

std::optional<double> info_state(GVariant* info) {
  if (info == nullptr) return std::nullopt;
  Variant dict(g_variant_get_child_value(info, 0));
  double state = 0;
  if (!g_variant_lookup(dict.get(), "state", "d", &state)) return std::nullopt;
  return state;
}

bool shell_present(GDBusConnection* bus) {
  return call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
              g_variant_new("(s)", SHELL), "(s)") != nullptr;
}

// The Shell's settings, where their schema is installed.
struct Settings {
  GSettings* settings = nullptr;
  Settings() {
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    GSettingsSchema* schema = schemas != nullptr ? g_settings_schema_source_lookup(schemas, SETTINGS_SCHEMA, TRUE)
                                                 : nullptr;
    if (schema == nullptr) return;
    if (g_settings_schema_has_key(schema, "enabled-extensions") &&
        g_settings_schema_has_key(schema, "disabled-extensions")) {
      settings = g_settings_new_full(schema, nullptr, nullptr);
    }
    g_settings_schema_unref(schema);
  }
  ~Settings() {
    if (settings != nullptr) g_object_unref(settings);
  }
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  std::vector<std::string> list(const char* key) const {
    std::vector<std::string> out;
    gchar** values = g_settings_get_strv(settings, key);
    for (gchar** v = values; v != nullptr && *v != nullptr; ++v) out.emplace_back(*v);
    g_strfreev(values);
    return out;
  }

  bool set(const char* key, const std::vector<std::string>& values) {
    std::vector<const gchar*> raw;
    for (const std::string& v : values) raw.push_back(v.c_str());
    raw.push_back(nullptr);
    return g_settings_set_strv(settings, key, raw.data()) != FALSE;
  }

  bool switched_on() const {
    const auto enabled = list("enabled-extensions");
    const auto disabled = list("disabled-extensions");
    return std::ranges::find(enabled, UUID) != enabled.end() && std::ranges::find(disabled, UUID) == disabled.end();
  }

  bool switch_on() {
    auto enabled = list("enabled-extensions");
    auto disabled = list("disabled-extensions");
    if (std::ranges::find(enabled, UUID) == enabled.end()) enabled.emplace_back(UUID);
    std::erase(disabled, std::string(UUID));
    const bool done = set("enabled-extensions", enabled) && set("disabled-extensions", disabled);
    g_settings_sync();
    return done;
  }
};

std::string folder_of_extension(const std::string& extensions) { return extensions + "/" + std::string(UUID); }

}  // namespace

std::optional<int> shell_major(std::string_view version) {
  int major = 0;
  const auto [end, error] = std::from_chars(version.data(), version.data() + version.size(), major);
  if (error != std::errc() || end == version.data() || major <= 0) return std::nullopt;
  if (end != version.data() + version.size() && *end != '.') return std::nullopt;
  return major;
}

std::optional<Files> files(int major, std::string_view program) {
  if (major < OLDEST_SHELL) return std::nullopt;
  const bool module = major >= MODULE_SHELL;
  std::string entry(module ? source::extension_45_js() : source::extension_43_js());
  const auto mark = entry.find(CORE_MARK);
  if (mark == std::string::npos) return std::nullopt;
  entry.replace(mark, CORE_MARK.size(), source::core_js());

  namespace json = tracker_core::json;
  json::Out versions = json::Out::array();
  // The script form runs on both Shells that load scripts; a module is
  // named for the Shell it was written for, and written again for another.
  if (module) {
    versions.push_back(std::to_string(major));
  } else {
    versions.push_back("43");
    versions.push_back("44");
  }
  json::Out metadata = json::Out::object();
  metadata["uuid"] = std::string(UUID);
  metadata["name"] = "Quorvane";
  metadata["description"] =
      "Tells the Quorvane app which window is in front and where windows and notification banners are, so that it "
      "can hide private ones in the screenshots your company asks for. It answers only a process that runs "
      "Quorvane's program file.";
  metadata["shell-version"] = versions;
  metadata["version"] = VERSION;
  metadata["program"] = std::string(program);
  return Files{std::move(entry), json::write(metadata) + "\n"};
}

PermissionSetup setup(const Facts& facts) {
  if (!facts.shell_version) return PermissionSetup::VersionUnknown;
  const auto major = shell_major(*facts.shell_version);
  if (!major) return PermissionSetup::VersionUnknown;
  if (*major < OLDEST_SHELL) return PermissionSetup::VersionOld;
  if (!facts.user_extensions_on) return PermissionSetup::ExtensionsOff;
  if (!facts.installed || !facts.switched_on) return PermissionSetup::Install;
  if (facts.failed) return PermissionSetup::Failed;
  return PermissionSetup::NextLogin;
}

std::optional<std::string> extensions_folder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // A relative value is to be ignored.
  if (data != nullptr && data[0] == '/') return std::string(data) + "/gnome-shell/extensions";
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/gnome-shell/extensions";
  return std::nullopt;
}

Extension::Extension(std::string program) : program_(std::move(program)) {
  // A program replaced while it runs still runs the file it started from,
  // which the kernel names so; the extension looks for its usual name.
  constexpr std::string_view DELETED = " (deleted)";
  if (program_.ends_with(DELETED)) program_.resize(program_.size() - DELETED.size());
}

std::optional<PermissionSetup> Extension::setup() {
  auto bus = dbus::session_bus();
  if (!bus || !shell_present(bus->get())) return std::nullopt;
  Facts facts;
  facts.shell_version = shell_version(bus->get());
  facts.user_extensions_on = user_extensions_on(bus->get());
  const Variant info = extension_info(bus->get());
  facts.failed = info_state(info.get()) == STATE_ERROR;
  const auto major = facts.shell_version ? shell_major(*facts.shell_version) : std::nullopt;
  const auto expected = major ? files(*major, program_) : std::nullopt;
  if (const auto folder = extensions_folder(); folder && expected) {
    const std::string at = folder_of_extension(*folder);
    facts.installed = proc::read_file(at + "/extension.js") == expected->extension_js &&
                      proc::read_file(at + "/metadata.json") == expected->metadata_json;
  }
  Settings settings;
  facts.switched_on = settings.settings != nullptr && settings.switched_on();
  return shell_extension::setup(facts);
}

std::expected<void, std::string> Extension::install() {
  auto bus = dbus::session_bus();
  if (!bus || !shell_present(bus->get())) return std::unexpected(std::string("GNOME Shell isn't running."));
  const auto version = shell_version(bus->get());
  const auto major = version ? shell_major(*version) : std::nullopt;
  if (!major) return std::unexpected(std::string("GNOME Shell didn't say which version it is."));
  const auto expected = files(*major, program_);
  if (!expected) return std::unexpected("GNOME " + std::to_string(*major) + " is too old for Quorvane's extension.");
  if (!user_extensions_on(bus->get())) {
    return std::unexpected(std::string("Extensions are switched off in GNOME's Extensions app."));
  }
  const auto folder = extensions_folder();
  if (!folder) return std::unexpected(std::string("There is no home folder to put the extension in."));
  const std::string at = folder_of_extension(*folder);
  if (auto made = file::make_private_folder(at); !made) {
    return std::unexpected("Couldn't make the folder " + at + ": " + made.error().message());
  }
  for (const auto& [name, content] : {std::pair{"extension.js", &expected->extension_js},
                                      std::pair{"metadata.json", &expected->metadata_json}}) {
    const std::string path = at + "/" + name;
    if (auto written = file::replace_atomically(path, *content, 0644); !written) {
      return std::unexpected("Couldn't write " + path + ": " + written.error().error.message());
    }
  }
  // A Shell that knows the extension starts it now; one that has not seen
  // it yet finds it switched on in its settings when it next starts.
  const Variant info = extension_info(bus->get());
  if (info_state(info.get())) {
    const Variant enabled = call(bus->get(), SHELL, SHELL_PATH, EXTENSIONS, "EnableExtension",
                                 g_variant_new("(s)", std::string(UUID).c_str()), "(b)");
    gboolean done = FALSE;
    if (enabled) g_variant_get(enabled.get(), "(b)", &done);
    if (done != FALSE) return {};
  }
  Settings settings;
  if (settings.settings == nullptr || !settings.switch_on()) {
    return std::unexpected(std::string("Couldn't switch the extension on in GNOME's settings."));
  }
  return {};
}

}  // namespace tracker_macos::linux_system::shell_extension
