#include "tracker-macos/names.h"

#include <gtest/gtest.h>

namespace tracker_macos::names {
namespace {

TEST(AppName, FixedNamesThenLocalizedThenExecutable) {
  using O = std::optional<std::string_view>;
  struct Case {
    const char* what;
    O bundle;
    O localized;
    O executable;
    std::optional<std::string> want;
  } cases[] = {
      {"Zoom's identifier in capitals", "US.ZOOM.XOS", "zoom.us", "zoom.us", "Zoom"},
      {"the Insiders identifier in lower case", "com.microsoft.vscodeinsiders", "Code - Insiders", "Electron",
       "Visual Studio Code - Insiders"},
      {"the editor's own identifier", "com.microsoft.VSCode", "Code", "Electron", "Visual Studio Code"},
      {"an identifier that only begins like a fixed one", "us.zoom.xos.helper", "Zoom Helper", "helper",
       "Zoom Helper"},
      {"the localized name, cleaned", "com.example.mail", "  Mail\t", "Mail", "Mail"},
      {"no identifier and a blank localized name", std::nullopt, " \u00a0 ", "worker", "worker"},
      {"a localized name of NULs only", std::nullopt, std::string_view("\0\0", 2), "tool", "tool"},
      {"nothing usable", std::nullopt, " ", " ", std::nullopt},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app_name(c.bundle, c.localized, c.executable), c.want) << c.what;
}

TEST(GameCategory, TheGamesCategoryAndItsKinds) {
  struct Case {
    std::string_view category;
    bool game;
  } cases[] = {
      {"public.app-category.games", true},
      {"  PUBLIC.APP-CATEGORY.GAMES \n", true},
      {"public.app-category.action-games", true},
      {"public.app-category.-games", true},  // 26 bytes, begins and ends right
      {"public.app-category.games-extra", false},
      {"public.app-category.gamesx", false},
      {"public.app-category.productivity", false},
      {"app-category.action-games", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_game_category(c.category), c.game) << c.category;
}

}  // namespace
}  // namespace tracker_macos::names
