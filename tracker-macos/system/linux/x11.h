#pragma once
// The X server as the Linux system reads it: one XCB connection opened on
// first use and kept, atoms looked up once, and typed property reads. XCB
// rather than Xlib because it reports every error as a value of the request
// that caused it and never exits the process when the server goes away; an
// Xlib error handler is process-wide and would fight the window shell's own.
//
// XCB connections are safe to share between threads, so the tracker thread
// and any other caller use the same connection without a lock of their own.

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// A connection that is opened on first use. A display that cannot be
// reached is tried again at most once a minute, so a session that starts
// after the program still gets read, while a missing one costs nothing.
class Connection {
 public:
  // An empty name: there is no X display.
  explicit Connection(std::string display) : display_(std::move(display)) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Null while there is no working connection.
  xcb_connection_t* get();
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

  std::string display_;
  std::mutex mutex_;
  xcb_connection_t* conn_ = nullptr;
  std::vector<xcb_connection_t*> broken_;  // freed with the object
  xcb_window_t root_ = 0;
  std::uint16_t width_ = 0;
  std::uint16_t height_ = 0;
  std::int64_t next_try_ns_ = 0;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
};

}  // namespace tracker_macos::linux_system::x11
