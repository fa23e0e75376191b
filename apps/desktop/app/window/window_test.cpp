#include "apps/desktop/app/window/window.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/app/testing/recording_shell.h"

namespace quorvane_lib::window {
namespace {

using testing::RecordingShell;
using State = ShellPort::WindowState;

TEST(WindowTest, ReadyShowsTheWindowOnlyTheFirstTime) {
  RecordingShell shell;
  std::atomic<bool> shown{false};
  ready(shell, shown);
  // The person hides it; the page reloads and is ready again.
  hide(shell);
  ready(shell, shown);
  ready(shell, shown);
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"show", "hide"}));
  EXPECT_TRUE(shown.load());
}

TEST(WindowTest, ToggleHidesOnlyTheWindowInView) {
  struct Case {
    const char* name;
    std::optional<State> state;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"no main window", std::nullopt, {}},
      {"in view", State{true, false, true}, {"hide"}},
      {"hidden", State{false, false, false}, {"show"}},
      {"visibility unknown", State{std::nullopt, false, true}, {"show"}},
      {"behind another program", State{true, false, false}, {"show"}},
      {"focus unknown", State{true, false, std::nullopt}, {"show"}},
      {"minimised", State{true, true, true}, {"show"}},
      // An unanswered minimised question goes on to the focus question.
      {"minimised unknown, focused", State{true, std::nullopt, true}, {"hide"}},
      {"minimised unknown, not focused", State{true, std::nullopt, false}, {"show"}},
  };
  for (const auto& c : cases) {
    RecordingShell shell;
    shell.set_window_state(c.state);
    toggle(shell);
    EXPECT_EQ(shell.calls(), c.calls) << c.name;
  }
}

TEST(WindowTest, AttentionIsAskedOnlyWhenTheWindowIsNotFocused) {
  struct Case {
    const char* name;
    std::optional<State> state;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"no main window", std::nullopt, {}},
      {"focused", State{true, false, true}, {}},
      {"not focused", State{true, false, false}, {"ask_attention"}},
      {"focus unknown", State{true, false, std::nullopt}, {"ask_attention"}},
  };
  for (const auto& c : cases) {
    RecordingShell shell;
    shell.set_window_state(c.state);
    ask_attention(shell);
    EXPECT_EQ(shell.calls(), c.calls) << c.name;
  }
}

}  // namespace
}  // namespace quorvane_lib::window
