#include "tracker-core/machine_wait.h"

#include <gtest/gtest.h>

namespace tracker_core {
namespace {

using platform::MachineSigns;
using platform::Sample;

constexpr std::int64_t T = 1'700'000'000'000;

struct Step {
  std::int64_t at;                       // ms after T
  std::optional<std::int64_t> input;     // a person's input second, ms after T
  std::optional<std::string> front;      // the works-alone tool in front
  std::vector<std::string> busy;         // busy tools
  bool locked = false;
  std::optional<std::string> want;
};

struct Script {
  const char* name;
  std::vector<Step> steps;
};

TEST(MachineWaitJudge, Table) {
  const std::string B = "blender";
  const Script scripts[] = {
      {"a click in a busy tool starts a wait that goes on while it is busy",
       {{0, 0, B, {B}, false, B}, {5'000, {}, B, {B}, false, B}, {120'000, {}, B, {B}, false, B}}},
      {"61 s after the last input a wait can no longer start",
       {{0, 0, B, {}, false, {}}, {60'000, {}, B, {B}, false, B}}},
      {"61 s after the last input a wait can no longer start (too late)",
       {{0, 0, B, {}, false, {}}, {61'000, {}, B, {B}, false, {}}}},
      {"busy at the previous reading is enough for one reading",
       {{0, 0, B, {B}, false, B}, {5'000, {}, B, {}, false, B}, {10'000, {}, B, {}, false, {}}}},
      {"a running wait goes on when the last input is older, busy before only",
       {{0, 0, B, {B}, false, B}, {100'000, {}, B, {}, false, B}, {105'000, {}, B, {}, false, {}}}},
      {"an idle tool in front is no wait", {{0, 0, B, {}, false, {}}, {5'000, {}, B, {}, false, {}}}},
      {"no tool in front ends the wait and the busy memory",
       {{0, 0, B, {B}, false, B}, {5'000, {}, {}, {B}, false, {}}, {10'000, {}, B, {}, false, {}}}},
      {"the last used tool survives another program in front",
       {{0, 0, B, {B}, false, B}, {5'000, {}, {}, {}, false, {}}, {10'000, {}, B, {B}, false, B}}},
      {"input in another tool: the busy tool now in front is waited on only if it already was",
       {{0, 0, "excel", {}, false, {}}, {5'000, {}, B, {B}, false, {}}}},
      {"a lock forgets everything",
       {{0, 0, B, {B}, false, B}, {5'000, {}, B, {B}, true, {}}, {10'000, {}, B, {B}, false, {}}}},
  };
  for (const auto& s : scripts) {
    MachineWaitJudge judge;
    int i = 0;
    for (const Step& st : s.steps) {
      Sample sample;
      sample.now_ms = T + st.at;
      sample.locked_or_screen_off = st.locked;
      sample.input = platform::InputDetail{};
      if (st.input) sample.input->person.seconds = {T + *st.input - 1'000, T + *st.input};
      EXPECT_EQ(judge.judge(sample, MachineSigns{st.front, st.busy}), st.want) << s.name << ", step " << i;
      ++i;
    }
  }
}

TEST(MachineWaitJudge, ResetForgetsARunningWait) {
  MachineWaitJudge judge;
  Sample s;
  s.now_ms = T;
  s.input = platform::InputDetail{};
  s.input->person.seconds = {T};
  ASSERT_EQ(judge.judge(s, {"unity", {"unity"}}), "unity");
  judge.reset();
  s.now_ms = T + 100'000;
  s.input.reset();
  EXPECT_EQ(judge.judge(s, {"unity", {"unity"}}), std::nullopt);
}

}  // namespace
}  // namespace tracker_core
