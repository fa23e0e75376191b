#pragma once
// What tests of the real program under Xvfb share: the program (or the fake
// service) as a child process whose output is collected, the environment of a
// temporary home, and the X screen as a person sees it — the program's
// windows, their sizes, the window manager's close, and pictures of them.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tracker-core/testing/child.h"
#include "tracker-core/testing/poll.h"
#include "tracker-macos/system/linux/testing/x_requests.h"

namespace quorvane_lib::shell::testing {

namespace x_program_detail {
namespace fs = std::filesystem;
}

// How long a program is given for each line of output awaited: the first
// ones come once its page has loaded, and its web engine starts processes of
// its own first, which on a machine with every core busy takes minutes.
inline constexpr auto PROGRAM_WAIT = std::chrono::seconds(300);

// The program under test, or the fake service, with exactly that
// environment: its output and errors collected, PROGRAM_WAIT for each line
// awaited, and killed when the test is done with it, together with the
// helpers it started (the web view's processes).
class Child : public tracker_core::testing::Child {
 public:
  Child(const std::vector<std::string>& args, std::vector<std::string> env)
      : tracker_core::testing::Child(args, {.env = std::move(env),
                                            .collect = tracker_core::testing::Collect::OutputAndErrors,
                                            .group = tracker_core::testing::Group::Own,
                                            .end_signal = SIGKILL,
                                            .wait = PROGRAM_WAIT}) {}
};

// The origin the fake service (started with --ca-file) says it listens on,
// once it says so; none when it said nothing in time.
inline std::optional<std::string> listening_origin(Child& service) {
  const auto line = service.wait_line("listening on ");
  if (!line) return std::nullopt;
  return line->substr(line->find("https://"));
}

// This process's environment with the overrides put in.
inline std::vector<std::string> environment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!overrides.contains(entry.substr(0, entry.find('=')))) out.push_back(entry);
  }
  for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
  return out;
}

// The variables that put a program's home and XDG folders inside `root`
// and its runtime folder at `runtime` (made here, private as the system's
// is). The runtime folder holds the program's sockets, so it should be a
// short one (TempFolder::Where::ShortForSockets).
inline std::map<std::string, std::string> home_under(const std::filesystem::path& root,
                                                     const std::filesystem::path& runtime) {
  namespace fs = x_program_detail::fs;
  const fs::path home = root / "home";
  fs::create_directories(home);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  return {
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"XDG_STATE_HOME", (home / ".local/state").string()},
      {"XDG_RUNTIME_DIR", runtime.string()},
  };
}

// The text after "QTEST <name> " on its line.
inline std::string after(const std::optional<std::string>& line, const std::string& name) {
  if (!line) return {};
  const std::string head = "QTEST " + name + " ";
  const auto at = line->find(head);
  return at == std::string::npos ? std::string() : line->substr(at + head.size());
}

// A picture of a window: rows of RGB.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  friend bool operator==(const Picture&, const Picture&) = default;

  // One colour everywhere: nothing was drawn (or not yet).
  bool blank() const {
    for (std::size_t i = 3; i + 2 < rgb.size(); i += 3) {
      if (rgb[i] != rgb[0] || rgb[i + 1] != rgb[1] || rgb[i + 2] != rgb[2]) return false;
    }
    return true;
  }

  bool save_png(const std::filesystem::path& file) const {
    if (width <= 0 || height <= 0) return false;
    std::filesystem::create_directories(file.parent_path());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height,
                                                 width * 3, nullptr, nullptr);
    const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr) != FALSE;
    g_object_unref(pixbuf);
    return saved;
  }
};

// The X side of the checks: the program's windows as the window manager
// lists them, and what they show.
class Screen {
 public:
  explicit Screen(const std::string& display) {
    conn_ = xcb_connect(display.c_str(), nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  }
  ~Screen() { xcb_disconnect(conn_); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  xcb_window_t root() const { return root_; }

  xcb_atom_t atom(const char* name) { return tracker_macos::linux_system::testing::intern_atom(conn_, name); }

  std::vector<std::uint32_t> property(xcb_window_t window, const char* name) {
    auto* reply = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, atom(name), XCB_ATOM_ANY, 0, 1024), nullptr);
    std::vector<std::uint32_t> values;
    if (reply && reply->format == 32) {
      const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
  }

  std::string text_property(xcb_window_t window, const char* name) {
    auto* reply = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, atom(name), XCB_ATOM_ANY, 0, 1024), nullptr);
    std::string value;
    if (reply && reply->format == 8) {
      value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                   static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    return value;
  }

  // The window the window manager names active; 0 for none.
  xcb_window_t active() {
    const auto a = property(root_, "_NET_ACTIVE_WINDOW");
    return a.empty() ? 0u : a.front();
  }

  // The program's top-level windows that are on screen.
  std::vector<xcb_window_t> shown_windows(pid_t pid) {
    std::vector<xcb_window_t> out;
    for (xcb_window_t w : property(root_, "_NET_CLIENT_LIST")) {
      const auto owner = property(w, "_NET_WM_PID");
      if (owner.empty() || owner.front() != static_cast<std::uint32_t>(pid)) continue;
      auto* attrs = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr);
      const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attrs);
      if (viewable) out.push_back(w);
    }
    return out;
  }

  // The shown window of the program with this title ("_NET_WM_NAME").
  std::optional<xcb_window_t> shown_window(pid_t pid, const std::string& title) {
    for (xcb_window_t w : shown_windows(pid)) {
      if (text_property(w, "_NET_WM_NAME") == title) return w;
    }
    return std::nullopt;
  }

  // A pop-up menu on screen, or one dropped from a menu bar (the toolkit's,
  // which the window manager doesn't list); none when no menu is open.
  std::optional<xcb_window_t> shown_menu() {
    auto* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr);
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    const xcb_atom_t popup_menu = atom("_NET_WM_WINDOW_TYPE_POPUP_MENU");
    const xcb_atom_t dropdown_menu = atom("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU");
    std::optional<xcb_window_t> found;
    for (int i = 0; i < count && !found; ++i) {
      auto* attrs = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, children[i]), nullptr);
      const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE && attrs->override_redirect;
      std::free(attrs);
      if (!viewable) continue;
      for (std::uint32_t type : property(children[i], "_NET_WM_WINDOW_TYPE")) {
        if (type == popup_menu || type == dropdown_menu) found = children[i];
      }
    }
    std::free(tree);
    return found;
  }

  std::pair<int, int> size(xcb_window_t w) {
    auto* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr);
    std::pair<int, int> out{g ? g->width : 0, g ? g->height : 0};
    std::free(g);
    return out;
  }

  // Where the window's top-left corner is on the screen.
  std::pair<int, int> position(xcb_window_t w) {
    auto* t = xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, w, root_, 0, 0), nullptr);
    std::pair<int, int> out{t ? t->dst_x : 0, t ? t->dst_y : 0};
    std::free(t);
    return out;
  }

  // Asks the window manager to close the window, as its close button does.
  void close(xcb_window_t w) {
    // From a pager (2), as a person's click.
    tracker_macos::linux_system::testing::ask_window_manager(conn_, root_, w, "_NET_CLOSE_WINDOW",
                                                             {XCB_CURRENT_TIME, 2, 0, 0, 0});
  }

  // What the window shows now; empty if it cannot be read.
  Picture capture(xcb_window_t w) {
    const auto [width, height] = size(w);
    Picture picture;
    auto* image = xcb_get_image_reply(
        conn_,
        xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0u),
        nullptr);
    if (!image || image->depth < 24 ||
        xcb_get_image_data_length(image) < static_cast<int>(static_cast<std::size_t>(width) * height * 4)) {
      std::free(image);
      return picture;
    }
    const std::uint8_t* data = xcb_get_image_data(image);
    picture.width = width;
    picture.height = height;
    picture.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
      picture.rgb[i * 3] = data[i * 4 + 2];
      picture.rgb[i * 3 + 1] = data[i * 4 + 1];
      picture.rgb[i * 3 + 2] = data[i * 4];
    }
    std::free(image);
    return picture;
  }

  // What the window shows once it has drawn something and stopped changing
  // (the page fades in and animates on arrival): two pictures a quarter of
  // a second apart that are equal and not blank. The last picture taken if
  // that never happens within the time.
  Picture settled(xcb_window_t w, std::chrono::seconds within = std::chrono::seconds(20)) {
    Picture before;
    Picture now;
    tracker_core::testing::poll_until(
        [&] {
          before = std::exchange(now, capture(w));
          return now == before && !now.blank() && now.width > 0;
        },
        within, std::chrono::milliseconds(250));
    return now;
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
};

}  // namespace quorvane_lib::shell::testing
