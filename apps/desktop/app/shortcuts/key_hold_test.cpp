#include "apps/desktop/app/shortcuts/key_hold.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quorvane_lib::shortcuts {
namespace {

// Key codes and modifier bits as on a common keyboard.
constexpr std::uint8_t B = 56, W = 25, CTRL = 37, ALT = 64, SHIFT = 50;
constexpr std::uint16_t CONTROL = 4, MOD1 = 8, SHIFT_BIT = 1, CHORD = CONTROL | MOD1;

struct Step {
  bool is_press = true;
  std::uint8_t key = 0;
  std::uint32_t time = 0;
  bool new_press = false;  // what a press should answer
};
Step press(std::uint8_t key, std::uint32_t time, bool new_press) { return {true, key, time, new_press}; }
Step release(std::uint8_t key, std::uint32_t time) { return {false, key, time, false}; }

std::uint16_t sets(std::uint8_t key) {
  return key == CTRL ? CONTROL : key == ALT ? MOD1 : key == SHIFT ? SHIFT_BIT : 0;
}

struct Case {
  const char* what;
  std::vector<Step> steps;
};

constexpr std::uint32_t LATE = 1000 + KeyHold::LET_UP_MS;

TEST(KeyHold, APressIsNewOnlyOnceTheChordWasLetGo) {
  const Case cases[] = {
      {"the server's own repeats: a release and a press at one time",
       {press(B, 1000, true), release(B, 1660), press(B, 1660, false), release(B, 1700), press(B, 1700, false)}},
      {"repeats a nested server passed on, a millisecond apart",
       {press(B, 600, true), release(B, 1000), press(B, 1001, false)}},
      {"a repeat passed on late by a busy machine",
       {press(B, 600, true), release(B, 1000), press(B, LATE - 1, false)}},
      {"a press while the key is still down", {press(B, 1000, true), press(B, 1660, false)}},
      {"the key let up long enough, the modifiers still down, and its repeats after",
       {press(B, 600, true), release(B, 1000), press(B, LATE, true), release(B, LATE + 700),
        press(B, LATE + 700, false)}},
      {"the whole chord let go and pressed again at once, the modifiers first",
       {press(B, 1000, true), release(CTRL, 1010), release(ALT, 1010), release(B, 1010), press(B, 1011, true)}},
      {"the whole chord let go and pressed again at once, the key first",
       {press(B, 1000, true), release(B, 1010), release(ALT, 1011), press(B, 1012, true)}},
      {"a modifier let up and pressed again while the key stays down: the chord pressed again",
       {press(B, 1000, true), release(ALT, 1500), press(B, 1520, true)}},
      {"a modifier the chord doesn't hold let up", {press(B, 1000, true), release(SHIFT, 1200), release(B, 1300),
                                                    press(B, 1300, false)}},
      {"another hot key between", {press(B, 1000, true), release(B, 1010), press(W, 1020, true), release(W, 1030),
                                   press(B, 1040, true)}},
      {"a repeat across the wrap of the server's clock",
       {press(B, 0xffffff00, true), release(B, 0xfffffff0), press(B, 0x00000005, false)}},
      {"the key let up long enough across the wrap",
       {press(B, 0xffffff00, true), release(B, 0xfffffff0), press(B, KeyHold::LET_UP_MS, true)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyHold hold;
    int step = 0;
    for (const Step& s : c.steps) {
      ++step;
      if (s.is_press) {
        EXPECT_EQ(hold.press(s.key, CHORD, s.time), s.new_press) << "step " << step;
      } else {
        hold.release(s.key, sets(s.key), s.time);
      }
    }
  }
}

}  // namespace
}  // namespace quorvane_lib::shortcuts
