// The program's GNOME Shell extension: its two forms, where the person
// stands with it, and installing it against a stand-in for the Shell's
// extensions service on the test's own session bus.

#include "tracker-macos/system/linux/shell_extension.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tracker-core/testing/child.h"
#include "tracker-core/testing/poll.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/system/linux/testing/a11y_session.h"
#include "tracker-macos/system/linux/testing/shell_double.h"
#include "tracker-macos/system/linux/testing/x_session.h"

namespace tracker_macos::linux_system::shell_extension {
namespace {

using testing::ShellDouble;

TEST(ShellExtension, TheShellsMajorVersionIsRead) {
  const std::vector<std::pair<std::string_view, std::optional<int>>> cases{
      {"43.9", 43}, {"45.rc", 45}, {"47", 47}, {"3.38.4", 3}, {"", std::nullopt}, {"x.1", std::nullopt},
      {"43a", std::nullopt}, {"-1.0", std::nullopt}, {"0.1", std::nullopt},
  };
  for (const auto& [text, major] : cases) EXPECT_EQ(shell_major(text), major) << text;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each Shell gets the form it loads, whole, naming the program; a Shell
// that loads ES modules would refuse a script and the other way round,
// and only 43.9 runs here: Node checks that each form at least parses as
// what its Shell expects.
TEST(ShellExtension, EachShellGetsTheFormItLoads) {
  const std::string program = R"(/opt/My "Quorvane"/quorvane)";
  EXPECT_FALSE(files(42, program)) << "older Shells are not written for";
  tracker_core::testing::TempFolder folder;
  for (const int major : {43, 44, 45, 48}) {
    SCOPED_TRACE(major);
    const auto written = files(major, program);
    ASSERT_TRUE(written);
    const auto metadata = nlohmann::json::parse(written->metadata_json);
    EXPECT_EQ(metadata["uuid"], UUID);
    EXPECT_EQ(metadata["program"], program);
    const auto versions = metadata["shell-version"].get<std::vector<std::string>>();
    EXPECT_NE(std::ranges::find(versions, std::to_string(major)), versions.end());
    const std::string& js = written->extension_js;
    EXPECT_EQ(js.find("//@core"), std::string::npos);
    EXPECT_NE(js.find("var QuorvaneWatcher = class"), std::string::npos) << "the core is in";
    const bool module = major >= 45;
    EXPECT_EQ(js.find("export default class") != std::string::npos, module);
    EXPECT_EQ(js.find("function init(") != std::string::npos, !module);
    if (!tracker_core::testing::installed("node")) continue;
    const auto file = folder.write(module ? "extension.mjs" : "extension.cjs", js);
    EXPECT_EQ(tracker_core::testing::run({"node", "--check", file.string()}), 0) << js;
  }
}

TEST(ShellExtension, ThePersonIsToldWhatStandsInTheWay) {
  Facts ready;
  ready.shell_version = "43.9";
  ready.installed = true;
  ready.switched_on = true;
  const auto with = [&](auto change) {
    Facts f = ready;
    change(f);
    return f;
  };
  const std::vector<std::pair<Facts, PermissionSetup>> cases{
      {ready, PermissionSetup::NextLogin},
      {with([](Facts& f) { f.installed = false; }), PermissionSetup::Install},
      {with([](Facts& f) { f.switched_on = false; }), PermissionSetup::Install},
      {with([](Facts& f) { f.failed = true; }), PermissionSetup::Failed},
      // Installing again helps nothing while extensions are off.
      {with([](Facts& f) { f.user_extensions_on = false, f.installed = false; }), PermissionSetup::ExtensionsOff},
      {with([](Facts& f) { f.shell_version.reset(); }), PermissionSetup::VersionUnknown},
      {with([](Facts& f) { f.shell_version = "forty"; }), PermissionSetup::VersionUnknown},
      {with([](Facts& f) { f.shell_version = "42.1", f.user_extensions_on = false; }), PermissionSetup::VersionOld},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(setup(cases[i].first), cases[i].second) << "case " << i;
}

class Installing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::A11ySession::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    testing::private_home(home.path());
    bus = std::make_unique<testing::SessionBus>(home.file("bus.log"), testing::BusServices::just({}));
    ASSERT_FALSE(bus->address().empty()) << "the session bus did not start";
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    GSettingsSchema* schema = schemas ? g_settings_schema_source_lookup(schemas, "org.gnome.shell", TRUE) : nullptr;
    if (schema == nullptr) GTEST_SKIP() << "GNOME Shell's settings are not installed";
    g_settings_schema_unref(schema);
  }

  std::filesystem::path installed_at() const {
    return home.path() / ".local/share/gnome-shell/extensions" / std::string(UUID);
  }

  static std::vector<std::string> shell_list(const char* key) {
    GSettings* settings = g_settings_new("org.gnome.shell");
    gchar** values = g_settings_get_strv(settings, key);
    std::vector<std::string> out;
    for (gchar** v = values; *v != nullptr; ++v) out.emplace_back(*v);
    g_strfreev(values);
    g_object_unref(settings);
    return out;
  }

  tracker_core::testing::TempFolder home{tracker_core::testing::TempFolder::Where::ShortForSockets};
  std::unique_ptr<testing::SessionBus> bus;
};

TEST_F(Installing, ANewExtensionWaitsForTheShellsNextStartSwitchedOn) {
  ShellDouble shell("43.9", true, std::nullopt);
  ASSERT_TRUE(shell.ready());
  // Switched off once by the person, in the Shell's own list.
  GSettings* settings = g_settings_new("org.gnome.shell");
  const gchar* off[] = {"desktop@quorvane.com", nullptr};
  g_settings_set_strv(settings, "disabled-extensions", off);
  g_object_unref(settings);

  Extension extension("/usr/bin/quorvane");
  EXPECT_EQ(extension.setup(), PermissionSetup::Install);
  ASSERT_TRUE(extension.install());
  EXPECT_EQ(shell.enabled(), 0) << "a Shell that never saw it can't switch it on";
  const auto expected = files(43, "/usr/bin/quorvane");
  EXPECT_EQ(read_text(installed_at() / "extension.js"), expected->extension_js);
  EXPECT_EQ(read_text(installed_at() / "metadata.json"), expected->metadata_json);
  EXPECT_EQ(shell_list("enabled-extensions"), std::vector<std::string>{"desktop@quorvane.com"});
  EXPECT_TRUE(shell_list("disabled-extensions").empty());
  EXPECT_EQ(extension.setup(), PermissionSetup::NextLogin);

  // Another program's path is another extension: written again at the click.
  EXPECT_EQ(Extension("/opt/quorvane/quorvane").setup(), PermissionSetup::Install);
}

TEST_F(Installing, AShellThatKnowsTheExtensionSwitchesItOnItself) {
  ShellDouble shell("45.2", true, 2.0);
  ASSERT_TRUE(shell.ready());
  Extension extension("/usr/bin/quorvane");
  ASSERT_TRUE(extension.install());
  EXPECT_EQ(shell.enabled(), 1);
  EXPECT_TRUE(shell_list("enabled-extensions").empty()) << "the Shell keeps its own settings";
  EXPECT_NE(read_text(installed_at() / "extension.js").find("export default class"), std::string::npos);
}

TEST_F(Installing, NothingIsWrittenWhereItCantRun) {
  const std::vector<std::tuple<std::string, bool, PermissionSetup, std::string>> cases{
      {"43.9", false, PermissionSetup::ExtensionsOff, "Extensions are switched off in GNOME's Extensions app."},
      {"42.5", true, PermissionSetup::VersionOld, "GNOME 42 is too old for Quorvane's extension."},
      {"unknown", true, PermissionSetup::VersionUnknown, "GNOME Shell didn't say which version it is."},
  };
  for (const auto& [version, extensions_on, setup, why] : cases) {
    SCOPED_TRACE(version);
    ShellDouble shell(version, extensions_on, std::nullopt);
    ASSERT_TRUE(shell.ready());
    Extension extension("/usr/bin/quorvane");
    EXPECT_EQ(extension.setup(), setup);
    const auto installed = extension.install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), why);
    EXPECT_FALSE(std::filesystem::exists(installed_at()));
    EXPECT_TRUE(shell_list("enabled-extensions").empty());
  }
  // No Shell at all: not GNOME, nothing to set up.
  EXPECT_EQ(Extension("/usr/bin/quorvane").setup(), std::nullopt);
}

}  // namespace
}  // namespace tracker_macos::linux_system::shell_extension
