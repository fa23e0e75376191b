#pragma once
// A stand-in for a desktop portal's global shortcuts on a test's own bus,
// made from the portal's interface documentation
// (org.freedesktop.portal.GlobalShortcuts, Request and Session): sessions
// made per program, shortcuts bound once per session and answered by the
// Response signal, Activated for a press, Closed when the desktop ends a
// session. It runs on a thread of its own, so a program under test may wait
// for it on its main thread. The test plays the desktop and the person:
// which shortcuts get bound, whether the person says no, key presses.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvane_lib::shortcuts::testing {

class FakePortal {
 public:
  struct Options {
    // False: a portal of before global shortcuts, which has none.
    bool offers_shortcuts = true;
  };

  // Takes the portal's name on the bus at that address.
  explicit FakePortal(const std::string& bus_address, Options options);
  explicit FakePortal(const std::string& bus_address) : FakePortal(bus_address, Options{}) {}
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  // Whether it holds the portal's name.
  bool ready() const;

  // What the desktop does with the binds to come: binds all but these
  // shortcuts, or answers with this code (0 done, 1 the person said no,
  // 2 refused; NO_ANSWER: never answers).
  static constexpr std::uint32_t NO_ANSWER = 0xFFFF;
  void leave_unbound(std::set<std::string> ids);
  void answer_binds(std::uint32_t code);

  // A press of a bound shortcut, told to the session that bound it with the
  // activation token given (none when empty); false when no open session
  // bound it.
  bool press(const std::string& id, const std::string& activation_token = {});
  // The desktop ends every open session.
  void end_sessions();

  struct Shortcut {
    std::string id;
    std::string description;
    std::string preferred_trigger;
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
  };
  // The open sessions, oldest first, each with what it bound (nothing yet
  // while its bind waits).
  std::vector<std::vector<Shortcut>> sessions() const;
  // How many binds were asked for, in all.
  int binds() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane_lib::shortcuts::testing
