#pragma once
// The X server as the Linux system reads it: one XCB connection opened on
// first use and kept, atoms looked up once, and typed property reads. XCB
// rather than Xlib because it reports every error as a value of the request
// that caused it and never exits the process when the server goes away; an
// Xlib error handler is process-wide and would fight the window shell's own.
//
// XCB connections are safe to share between threads, so the tracker thread
// and any other caller use the same connection without a lock of their own.
//
// XCB closes a connection for good when a request of an extension the server
// lacks is sent (XWayland has no screen-saver or DPMS extension), so every
// extension is checked first; a connection that broke anyway is dropped and
// a new one made at the next use, at most once per retry period.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tracker-core/clock.h"

namespace tracker_macos::linux_system::x11 {

// A reply or event that XCB allocated, freed when dropped.
struct FreeDeleter {
  void operator()(void* p) const;
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Opens a connection to the named display; null when there is none or it
// failed (the failure is logged once per process).
xcb_connection_t* connect(const std::string& display);

// Whether the server offers the extension; a request of an extension it
// lacks would close the connection.
bool has_extension(xcb_connection_t* conn, xcb_extension_t& extension);

// How long a display that could not be reached, or whose connection broke,
// waits before the next try: a minute. Tests of the whole program shorten it.
std::chrono::milliseconds retry_period();
void set_retry_period(std::chrono::milliseconds period);

// A connection that is opened on first use. A display that cannot be
// reached is tried again at most once per retry period, so a session that
// starts after the program still gets read, while a missing one costs
// nothing.
class Connection {
 public:
  // An empty name: there is no X display. The clock times the retries.
  explicit Connection(std::string display,
                      const tracker_core::Clock& clock = tracker_core::SystemClock::instance())
      : display_(std::move(display)), clock_(clock) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Keeps every connection get() hands out open while it lives. A reading
  // that may run beside others holds the connection throughout, so that one
  // found broken meanwhile (by any thread) is closed only once no reading
  // can still be using it.
  class Hold {
   public:
    explicit Hold(Connection& connection);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    Connection& connection_;
  };
  [[nodiscard]] Hold hold() { return Hold(*this); }

  // Null while there is no working connection. A broken one is dropped here
  // and a new one tried when the retry period allows.
  xcb_connection_t* get();
  // Whether the server of the current connection offers the extension.
  bool has(xcb_extension_t& extension);
  // Connections made so far; a new one with each reconnection.
  std::uint64_t generation();
  xcb_window_t root();
  // The root window's size in pixels.
  std::pair<std::uint16_t, std::uint16_t> screen_size();
  const xcb_setup_t* setup();
  // XCB_ATOM_NONE when the server does not answer.
  xcb_atom_t atom(std::string_view name);

  // A property's 32-bit values (WINDOW, CARDINAL, ATOM), at most `most`.
  std::optional<std::vector<std::uint32_t>> values(xcb_window_t window, std::string_view property,
                                                    xcb_atom_t type, std::uint32_t most = 1024);
  std::optional<std::uint32_t> value(xcb_window_t window, std::string_view property, xcb_atom_t type);
  // A text property of the given type (UTF8_STRING or STRING).
  std::optional<std::string> text(xcb_window_t window, std::string_view property, xcb_atom_t type);
  // A property that holds a list of texts, each ended by a zero byte
  // (WM_CLASS); empty when there is none.
  std::vector<std::string> texts(xcb_window_t window, std::string_view property, xcb_atom_t type);

 private:
  // The bytes of a property of 8-bit units and the given type.
  std::optional<std::string> bytes(xcb_window_t window, std::string_view property, xcb_atom_t type);

  // Closes the retired connections once nothing holds the connection.
  void release();

  std::string display_;
  const tracker_core::Clock& clock_;
  std::mutex mutex_;
  xcb_connection_t* conn_ = nullptr;
  // Broken connections that a reading may still be using.
  std::vector<xcb_connection_t*> retired_;
  int holds_ = 0;
  std::uint64_t generation_ = 0;
  xcb_window_t root_ = 0;
  std::uint16_t width_ = 0;
  std::uint16_t height_ = 0;
  std::int64_t next_try_ns_ = 0;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
};

}  // namespace tracker_macos::linux_system::x11
