#pragma once
// Tells a hot key's new press from the key still held down, by what the X
// server reports: its key events and their times (milliseconds, wrapping
// every 49.7 days).
//
// A key held down repeats. When the server itself repeats it, it reports
// each repeat as a release and a press with one time. When the keyboard
// reaches the server through another program (a nested X server, a remote
// desktop's), the repeats come from that program's own source and reach
// this server as a real release and a real press, each stamped when it was
// passed on: the same millisecond or the next on an idle machine, up to
// 13 ms apart on two busy cores. To the server they are the key let up and
// pressed again, so no rule on the events' shape alone tells them apart.
//
// A press is new when the chord was let go since the last one: one of its
// modifiers went up (a repeat keeps them down), or its key stayed up for
// LET_UP_MS of the server's time, far longer than passing a repeat on takes
// even on a loaded machine. A quicker tap with the modifiers still down (a
// finger taps at most six or seven times a second) counts as the key held:
// at worst the person presses again, where a repeat counted as a press
// would end a break just taken.

#include <cstdint>
#include <optional>

namespace quorvane_lib::shortcuts {

class KeyHold {
 public:
  static constexpr std::uint32_t LET_UP_MS = 250;

  // A hot key's press: its key code and the modifiers it is grabbed with,
  // at the server's time. Whether it is a new press.
  bool press(std::uint8_t key, std::uint16_t modifiers, std::uint32_t time);

  // Any key let up at the server's time; `sets`: the modifiers that key
  // sets on the keyboard at hand.
  void release(std::uint8_t key, std::uint16_t sets, std::uint32_t time);

 private:
  struct Held {
    std::uint8_t key = 0;
    std::uint16_t modifiers = 0;
    std::optional<std::uint32_t> up_since;  // the key's last release since its press
  };
  std::optional<Held> held_;
};

}  // namespace quorvane_lib::shortcuts
