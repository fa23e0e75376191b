#pragma once
// What tests of the real program under Xvfb share: the program (or the fake
// service) as a child process whose output is collected, the environment of a
// temporary home, and the X screen as a person sees it — the program's
// windows, their sizes, the window manager's close, and pictures of them.

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tracker-core/testing/poll.h"

extern char** environ;

namespace quorvane_lib::shell::testing {

namespace x_program_detail {
namespace fs = std::filesystem;
}

inline constexpr auto PROGRAM_WAIT = std::chrono::seconds(60);

// A child process whose standard output and error are collected.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    const int err = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (err != 0) {
      pid_ = 0;
      ::close(fds[0]);
      return;
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    // The reader may outlive the Child (see the destructor): it holds the
    // output it fills on its own.
    reader_ = std::thread([out = out_, fd = fds[0]] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard lock(out->mutex);
        out->text.append(buffer, static_cast<std::size_t>(n));
        out->changed.notify_all();
      }
      ::close(fd);
    });
  }

  ~Child() {
    if (pid_ != 0 && !exit_code_) kill(SIGKILL);
    if (pidfd_ >= 0) ::close(pidfd_);
    // The web view's helpers may hold the pipe a moment longer.
    if (reader_.joinable()) reader_.detach();
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  std::string output() const {
    std::lock_guard lock(out_->mutex);
    return out_->text;
  }

  // Waits until the output holds the text at or after `from` (an offset in
  // the output); the line that holds it.
  std::optional<std::string> wait_line(const std::string& text, std::chrono::seconds within = PROGRAM_WAIT,
                                       std::size_t from = 0) {
    std::unique_lock lock(out_->mutex);
    const std::string& output = out_->text;
    std::size_t at = std::string::npos;
    const bool found =
        out_->changed.wait_for(lock, within, [&] { return (at = output.find(text, from)) != std::string::npos; });
    if (!found) return std::nullopt;
    const std::size_t end = output.find('\n', at);
    return output.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }

  // How much output there is so far: a mark for wait_line's `from`.
  std::size_t output_size() const {
    std::lock_guard lock(out_->mutex);
    return out_->text.size();
  }

  // The exit code once the process has ended within the time; none if it
  // still runs. A process ended by a signal gives -signal.
  std::optional<int> wait_exit(std::chrono::milliseconds within) {
    if (exit_code_) return exit_code_;
    pollfd p{pidfd_, POLLIN, 0};
    if (pidfd_ < 0 || ::poll(&p, 1, static_cast<int>(within.count())) != 1) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    return exit_code_;
  }

  bool running() { return !exit_code_ && !wait_exit(std::chrono::milliseconds(0)); }

  // Sends the signal and waits for the end.
  std::optional<int> kill(int signal, std::chrono::seconds within = std::chrono::seconds(10)) {
    if (pid_ == 0 || exit_code_) return exit_code_;
    ::kill(pid_, signal);
    return wait_exit(within);
  }

 private:
  pid_t pid_ = 0;
  int pidfd_ = -1;
  std::optional<int> exit_code_;
  struct Output {
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
  };
  std::shared_ptr<Output> out_ = std::make_shared<Output>();
  std::thread reader_;
};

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

  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
  }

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
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = w;
    message.type = atom("_NET_CLOSE_WINDOW");
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = 2;  // from a pager, as a person's click
    xcb_send_event(conn_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(conn_);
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
