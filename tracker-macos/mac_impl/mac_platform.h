#pragma once
// The engine's Platform on the Mac: one object, made and used by the tracker
// thread alone, that answers each tick's questions through the system seam.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracker-core/agent_judge.h"
#include "tracker-core/children.h"
#include "tracker-core/platform.h"
#include "tracker-macos/geometry.h"
#include "tracker-macos/mac_impl/agents.h"
#include "tracker-macos/mac_impl/busy.h"
#include "tracker-macos/mac_impl/front.h"
#include "tracker-macos/mac_impl/history.h"
#include "tracker-macos/mac_impl/input.h"
#include "tracker-macos/mac_impl/processes.h"
#include "tracker-macos/mac_impl/screens.h"
#include "tracker-macos/mac_impl/skips.h"
#include "tracker-macos/mac_system.h"

namespace tracker_macos::mac_impl {

class MacPlatform final : public tracker_core::platform::Platform {
 public:
  // Known programs are read afresh at most this often: each reading walks
  // every process and its path.
  static constexpr std::int64_t KNOWN_PROGRAMS_EVERY_S = 30;
  // The agents' process list is read afresh at most this often.
  static constexpr std::int64_t PROCESS_LIST_EVERY_S = 1;
  // The front program read for the foreground serves the look at other
  // screens that follows in the same sample if it is at most this old.
  static constexpr std::int64_t FRONT_SHARED_NS = 1'000'000'000;
  // A browser renames a window on the bus before it retitles it on screen,
  // and a new window may come on the bus after it shows: a look that finds a
  // browser window on screen without its accessible window is taken again
  // this long later, this many times, before the screenshot is skipped.
  static constexpr std::int64_t RELOOK_NS = 250'000'000;
  static constexpr int RELOOKS = 3;

  // Must be made on the tracker thread, whose scheduling class it lowers.
  // Starts the program's input thread on the system, which must live as
  // long as the process.
  // Skips are kept in `skips`, which the status reads; in a record of the
  // platform's own when none is given.
  explicit MacPlatform(MacSystem& system, std::shared_ptr<skips::Record> skips = nullptr);
  // With a monitor whose input loop the caller drives.
  MacPlatform(MacSystem& system, input::Monitor& monitor, std::shared_ptr<skips::Record> skips = nullptr);

  std::optional<tracker_core::platform::Foreground> foreground() override;
  std::optional<tracker_core::platform::Screenshot> screenshot(const tracker_core::PrivateNames& names) override;
  void watch_input(bool watch, bool tell_apart) override;
  std::uint64_t idle_seconds() override;
  std::optional<tracker_core::platform::InputDetail> input_detail(std::int64_t now_ms) override;
  void watch_agents(bool on) override;
  std::vector<tracker_core::platform::AgentSignal> agent_signals() override;
  std::vector<tracker_core::platform::MicUser> audio_players() override;
  tracker_core::platform::MachineSigns machine_signs() override;
  tracker_core::platform::KnownPrograms known_programs() override;
  std::vector<std::string> working_agents(std::int64_t now_ms) override;
  std::vector<tracker_core::platform::MicUser> microphone_users() override;
  bool is_locked_or_screen_off() override;
  std::optional<tracker_core::platform::Foreground> elsewhere() override;
  bool is_locked() override;

  // What a screenshot hides: the visible pieces of the private windows, in
  // window order, and the names they are hidden under, sorted, each once.
  // Without the site of every browser window that shows, what is private is
  // not known, and nothing may be taken.
  struct PrivateParts {
    std::vector<geometry::Rect> rects;
    std::vector<std::string> names;
    // The private windows that have a place, in window order: whose they
    // are and where they stand.
    struct Placed {
      Pid owner = 0;
      geometry::Rect rect;
      friend bool operator==(const Placed&, const Placed&) = default;
    };
    std::vector<Placed> windows;
    // Every window the look found, private or not, in window order (an
    // empty rect for one without a place).
    std::vector<Placed> seen;
    // Why what is private can't be told (the first reason met): a browser
    // window's site unknown, or a private window's place; none when it can.
    std::optional<skips::Cause> unknown;
  };
  PrivateParts private_parts(const tracker_core::PrivateNames& names);

  // Why due screenshots were not taken.
  const skips::Record& skips() const { return *skips_; }

 private:
  MacPlatform(MacSystem& system, input::InputWatch input, std::shared_ptr<skips::Record> skips);

  // One window as a screenshot sees it: hidden as what, or why no
  // screenshot may be taken (mac_platform.cpp).
  struct Verdict;
  std::vector<Verdict> judge_windows(const std::vector<screens::Shown>& windows,
                                     const tracker_core::PrivateNames& names);
  // One window, given what of it shows and whether it is the front
  // program's first.
  Verdict judge(const screens::Shown& window, std::vector<geometry::Rect> pieces, bool first_front,
                const tracker_core::PrivateNames& names);
  void hide_with_others(std::vector<Verdict>& verdicts);
  // Forgets the afterimages of windows still in place or repainted by now.
  void renew_afterimages(const std::vector<Verdict>& verdicts);
  // Keeps where the windows hidden now, or unread, show.
  void keep_afterimages(const std::vector<Verdict>& verdicts);
  void skipped(skips::Cause cause, std::string_view warning = {});
  // private_parts, looked at again while a browser window on screen isn't
  // found on the bus (see RELOOK_NS).
  PrivateParts settled_parts(const tracker_core::PrivateNames& names);

  struct KnownReading {
    std::int64_t at_ns = 0;
    tracker_core::platform::KnownPrograms value;
  };

  MacSystem& system_;
  std::unique_ptr<Handle> activity_;  // held for the life of the process
  Timebase timebase_;
  BusyMeter busy_;
  std::optional<KnownReading> known_;
  FrontApps front_;
  struct FrontRead {
    std::int64_t at_ns = 0;
    std::optional<Pid> pid;
  };
  // The foreground's reading, until elsewhere() takes it.
  std::optional<FrontRead> front_read_;
  input::InputWatch input_;
  // A private window that closed or moved leaves its pixels on the windows
  // it uncovered until they repaint: where private windows, and those whose
  // page could not be read, were last seen.
  struct Afterimage {
    Pid owner = 0;
    geometry::Rect window;
    std::vector<geometry::Rect> pieces;
    std::string name;
    std::optional<skips::Cause> unread;    // why its page could not be read, if so
    std::optional<std::int64_t> gone_ns;  // when a reading first found the window gone (monotonic)
  };
  std::vector<Afterimage> afterimages_;
  std::shared_ptr<skips::Record> skips_;
  bool unplaced_told_ = false;  // it stays so for the whole session: said once

  // Coding agents.
  struct ProcessList {
    std::int64_t at_ns = 0;
    std::vector<processes::Running> list;
  };
  std::optional<ProcessList> process_list_;
  agents::AgentWatch agent_watch_;
  tracker_core::ChildWatch child_watch_;
  tracker_core::AgentJudge agent_judge_;
  std::vector<tracker_core::platform::AgentSignal> agent_signals_;
  history::HistoryWatch history_;
};

// The computer's name as its owner set it; when it is blank, the page's word
// for the machine ("Mac" on a Mac, "PC" elsewhere).
std::string device_name(MacSystem& system);

}  // namespace tracker_macos::mac_impl
