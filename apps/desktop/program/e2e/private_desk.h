#pragma once
// The real program on a desktop with the distribution's browsers, the
// company hiding PRIVATE_HOST in screenshots: pages on a loopback server
// (every host name the browsers are given reaches it), the test's own
// accessibility bus, and what each screenshot the fake service received
// shows, judged by its pixels alone. Used by the end-to-end tests and by the
// measuring tool bench/private_screenshots.

#include <arpa/inet.h>
#include <gio/gio.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sqlite3.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apps/desktop/program/e2e/driven_program.h"
#include "tools/fake-service/state.h"
#include "tracker-core/clock.h"
#include "tracker-core/testing/scoped_env.h"
#include "tracker-macos/mac_impl/ax.h"
#include "tracker-macos/mac_impl/sites.h"
#include "tracker-macos/mac_impl/testing/pictures.h"
#include "tracker-macos/system/linux/atspi.h"
#include "tracker-macos/system/linux/testing/a11y_session.h"
#include "tracker-macos/system/linux/testing/browsers.h"

namespace quorvane_lib::e2e::testing {

using tracker_macos::linux_system::testing::Browser;
using tracker_macos::linux_system::testing::OPEN_HOST;
using tracker_macos::linux_system::testing::PRIVATE_HOST;
using tracker_macos::linux_system::testing::SLOW_HOST;
using Picture = tracker_macos::testing::Decoded;

// The entries of the private page's drop-down list.
inline constexpr int ENTRIES = 18;

// The pages, by the host they are asked for:
// - PRIVATE_HOST: black and white squares of 4 px, which no pixelated block
//   keeps, and at its top-left a drop-down list of ENTRIES lines of text;
//   under "/video" a video of squares of 16 px (a float shows it scaled
//   down), which a click on the page floats in a window of its own (picture
//   in picture);
// - OPEN_HOST: flat grey with a line of text;
// - SLOW_HOST: the open page, answered only after `slow` (the time a person
//   waits for a slow site), or at once when the server stops;
// - under "/sound", "/call" and "/share", the private page's squares doing
//   something (see doing), on any host;
// - refused(host): an address whose port refuses every connection, so the
//   browser shows its page for a failed load;
// - titled(host, title, ...): the host's page (squares or grey) under a
//   title of the test's, which may flash an unread count, and with sound.
class PrivatePages {
 public:
  explicit PrivatePages(std::chrono::milliseconds slow = std::chrono::seconds(20)) : slow_(slow) {
    server_.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string full = req.get_header_value("Host");
      const std::string host = full.substr(0, full.find(':'));
      if (host == SLOW_HOST) {
        std::unique_lock lock(mutex_);
        ++slow_asked_;
        stopping_.wait_for(lock, slow_, [this] { return stopped_; });
        ++slow_answered_;
      }
      res.set_content(page(host), "text/html");
    });
    server_.Get("/video", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(VIDEO_PAGE, "text/html");
    });
    server_.Get("/titled", [](const httplib::Request& req, httplib::Response& res) {
      const std::string full = req.get_header_value("Host");
      res.set_content(titled_page(full.substr(0, full.find(':')), req.get_param_value("t"),
                                  req.has_param("flash") ? std::stoi(req.get_param_value("flash")) : 0,
                                  req.has_param("sound")),
                      "text/html");
    });
    for (const Doing& d : DOINGS) {
      server_.Get(std::string("/") + d.path, [&d](const httplib::Request&, httplib::Response& res) {
        res.set_content(doing(d), "text/html");
      });
    }
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Bound but never listening: a connection is refused at once.
    refusing_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (refusing_ >= 0 && ::bind(refusing_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(refusing_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      refused_port_ = ntohs(address.sin_port);
  }
  ~PrivatePages() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    stopping_.notify_all();
    server_.stop();
    thread_.join();
    if (refusing_ >= 0) ::close(refusing_);
  }
  PrivatePages(const PrivatePages&) = delete;
  PrivatePages& operator=(const PrivatePages&) = delete;

  std::string address(const std::string& host) const {
    return "http://" + host + ":" + std::to_string(port_) + "/";
  }
  // The host's page under the title; with `flash_ms` its title shows an
  // unread count, "(1) ", every other flash_ms (a chat, a mail, a timer);
  // with `sound` it plays a tone.
  std::string titled(const std::string& host, const std::string& title, int flash_ms = 0, bool sound = false) const {
    std::string query = "t=";
    for (const char c : title) {
      if (std::isalnum(static_cast<unsigned char>(c))) query += c;
      else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
        query += hex;
      }
    }
    if (flash_ms > 0) query += "&flash=" + std::to_string(flash_ms);
    if (sound) query += "&sound=1";
    return address(host) + "titled?" + query;
  }
  // Where the browser fails to load a page of the host.
  std::string refused(const std::string& host) const {
    return "http://" + host + ":" + std::to_string(refused_port_) + "/";
  }

  // A page of squares that does something: titled "Starting" until what it
  // does holds, then `title`. Sound plays on its own (where the browser
  // lets pages play without a click), a call takes the camera and the
  // microphone (fake ones, allowed beforehand), and the screen is shared (a
  // click may be needed first).
  struct Doing {
    const char* path;
    const char* title;
    const char* script;  // calls done() once what it does holds
  };
  static constexpr Doing DOINGS[] = {
      {"sound", "Private sound",
       "const c = new AudioContext(), o = c.createOscillator(), g = c.createGain();"
       "g.gain.value = 0.05; o.connect(g).connect(c.destination); o.start();"
       "const playing = () => c.state === 'running' ? done() : setTimeout(playing, 100); playing();"},
      {"call", "Private call",
       "navigator.mediaDevices.getUserMedia({audio: true, video: true}).then(s => { window.held = s; done(); });"},
      {"share", "Private share",
       "const share = () => navigator.mediaDevices.getDisplayMedia({video: true})"
       "  .then(s => { window.held = s; done(); }).catch(() => {});"
       "share(); document.body.addEventListener('click', share);"},
  };
  static std::string doing(const Doing& d) {
    return std::string("<!doctype html><title>Starting</title><style>") + SQUARES + "</style><body><script>" +
           "const done = () => { document.title = '" + d.title + "'; };" + d.script + "</script></body>";
  }
  // How many slow pages were asked for, and answered, so far.
  int slow_asked() {
    std::lock_guard lock(mutex_);
    return slow_asked_;
  }
  int slow_answered() {
    std::lock_guard lock(mutex_);
    return slow_answered_;
  }

  // The private page's squares, as a style.
  static constexpr const char* SQUARES =
      "html,body{margin:0;height:100%;background:repeating-conic-gradient(#000 0 25%,#fff 0 50%) 0 0/8px 8px}";
  // The squares drawn on a canvas, whose stream a muted video plays.
  static constexpr const char* VIDEO_PAGE =
      "<!doctype html><title>Private plans</title><style>"
      "html,body{margin:0;height:100%;background:repeating-conic-gradient(#000 0 25%,#fff 0 50%) 0 0/8px 8px}"
      "</style><body><canvas width=640 height=360 hidden></canvas><video muted autoplay></video><script>"
      "const canvas = document.querySelector('canvas'), g = canvas.getContext('2d');"
      "for (let y = 0; y < 360; y += 16) for (let x = 0; x < 640; x += 16) {"
      "  g.fillStyle = (x + y) % 32 ? '#fff' : '#000'; g.fillRect(x, y, 16, 16); }"
      "const video = document.querySelector('video');"
      "video.srcObject = canvas.captureStream(1);"
      // A frame a second, else a still canvas gives the stream none.
      "setInterval(() => { g.fillRect(0, 0, 1, 1); }, 1000);"
      "document.body.addEventListener('click', () => video.requestPictureInPicture());"
      "</script></body>";

  static std::string titled_page(const std::string& host, const std::string& title, int flash_ms, bool sound) {
    std::string escaped;
    for (const char c : title) {
      if (c == '<') escaped += "&lt;";
      else if (c == '&') escaped += "&amp;";
      else escaped += c;
    }
    std::string script = "const title = document.title;";
    if (flash_ms > 0) {
      script += "let n = 0; setInterval(() => { document.title = (++n % 2 ? '(1) ' : '') + title; }, " +
                std::to_string(flash_ms) + ");";
    }
    if (sound) {
      script += "const c = new AudioContext(), o = c.createOscillator(), g = c.createGain();"
                "g.gain.value = 0.05; o.connect(g).connect(c.destination); o.start();";
    }
    const bool secret = host == PRIVATE_HOST;
    return "<!doctype html><title>" + escaped + "</title><style>html,body{margin:0;height:100%}" +
           (secret ? std::string("body{background:repeating-conic-gradient(#000 0 25%,#fff 0 50%) 0 0/8px 8px}")
                   : std::string("body{background:#777}")) +
           "</style><body><script>" + script + "</script></body>";
  }

  static std::string page(const std::string& host) {
    if (host == PRIVATE_HOST) {
      std::string options;
      for (int i = 1; i <= ENTRIES; ++i)
        options += "<option>" + std::string(PRIVATE_HOST) + " secret entry " + std::to_string(i) + "</option>";
      return "<!doctype html><title>Private plans</title><style>"
             "html,body{margin:0;height:100%}"
             "body{background:repeating-conic-gradient(#000 0 25%,#fff 0 50%) 0 0/8px 8px}"
             "select{position:absolute;left:16px;top:16px;width:360px;font:bold 16px sans-serif;"
             "color:#000;background:#fff}"
             "</style><body><select autofocus>" +
             options + "</select></body>";
    }
    return "<!doctype html><title>Weekly plan</title><style>"
           "html,body{margin:0;height:100%;background:#777;color:#eee;font:16px sans-serif}"
           "</style><body><p style=\"margin:200px 16px\">The weekly plan</p></body>";
  }

 private:
  httplib::Server server_;
  int port_ = -1;
  int refusing_ = -1;
  int refused_port_ = 0;
  std::thread thread_;
  std::chrono::milliseconds slow_;
  std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  int slow_asked_ = 0;
  int slow_answered_ = 0;
};

// How many places of the picture show the private page's squares in clear:
// a point whose neighbours 4 px to the right and 4 px down are of the other
// colour and whose neighbour 4 px along both is of its own. Pictures with
// no private page in clear have none or a few (icons, text edges); one in
// clear has thousands.
inline int squares_in_clear(const Picture& p) {
  int found = 0;
  for (std::uint32_t y = 0; y + 4 < p.height; y += 2) {
    for (std::uint32_t x = 0; x + 4 < p.width; x += 2) {
      const int a = p.at(x, y)[0];
      const int right = p.at(x + 4, y)[0];
      const int down = p.at(x, y + 4)[0];
      const int across = p.at(x + 4, y + 4)[0];
      if (std::abs(a - right) > 120 && std::abs(a - down) > 120 && std::abs(a - across) < 60) ++found;
    }
  }
  return found;
}
// At least a square of some 60 px showing them.
inline constexpr int SQUARES_SHOWN = 400;

// The share of side-by-side pixel pairs in the rect that differ by more
// than a third of the range: text in clear has many, a pixelated block or
// a flat colour none.
inline double detail(const Picture& p, const tracker_macos::geometry::Rect& r) {
  std::size_t pairs = 0;
  std::size_t sharp = 0;
  for (std::int32_t y = std::max(r.top, 0); y < r.bottom && y < std::int32_t(p.height); ++y) {
    for (std::int32_t x = std::max(r.left, 0); x + 1 < r.right && x + 1 < std::int32_t(p.width); ++x) {
      ++pairs;
      if (std::abs(int(p.at(std::uint32_t(x), std::uint32_t(y))[0]) - int(p.at(std::uint32_t(x + 1), std::uint32_t(y))[0])) > 85)
        ++sharp;
    }
  }
  return pairs == 0 ? 0 : double(sharp) / double(pairs);
}
// Readable text (a list's lines, a panel's titles) is well above this; a
// pixelated one far below.
inline constexpr double TEXT_SHOWN = 0.02;

// One screenshot as the service received it.
struct Upload {
  std::string taken_at;
  std::vector<std::string> hidden;  // what the program said it hid
  std::vector<std::uint8_t> jpeg;
};

inline std::vector<std::uint8_t> from_base64(const std::string& text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return {};
  std::size_t size = std::size_t(n);
  // The decoder counts the padding's zero bytes too.
  if (text.ends_with("==")) size -= 2;
  else if (text.ends_with("=")) size -= 1;
  out.resize(size);
  return out;
}

// The screenshots the service received from the `from`-th on.
inline std::vector<Upload> uploads(Service& service, std::size_t from = 0) {
  std::vector<Upload> out;
  const auto answer = service.control(Json{{"op", "screenshots"}, {"from", from}});
  if (!answer) return out;
  for (const Json& s : answer->value("screenshots", Json::array())) {
    Upload u;
    for (const Json& pair : s["query"]) {
      if (pair[0] == "takenAt") u.taken_at = pair[1];
      if (pair[0] == "hidden") u.hidden.push_back(pair[1]);
    }
    u.jpeg = from_base64(s.value("base64", ""));
    out.push_back(std::move(u));
  }
  return out;
}

// The mapped override-redirect windows of the X display, with their rects:
// menus, drop-down lists and tooltips, which no window manager frames.
inline std::vector<std::pair<xcb_window_t, tracker_macos::geometry::Rect>> popups(const std::string& display) {
  std::vector<std::pair<xcb_window_t, tracker_macos::geometry::Rect>> out;
  xcb_connection_t* conn = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(conn) != 0) {
    xcb_disconnect(conn);
    return out;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
  if (auto* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr)) {
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      auto* attributes = xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, children[i]), nullptr);
      auto* geometry = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, children[i]), nullptr);
      if (attributes && geometry && attributes->override_redirect && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
        out.emplace_back(children[i], tracker_macos::geometry::Rect{geometry->x, geometry->y, geometry->x + geometry->width,
                                                                      geometry->y + geometry->height});
      }
      std::free(attributes);
      std::free(geometry);
    }
    std::free(tree);
  }
  xcb_disconnect(conn);
  return out;
}

// The processes of a process's tree, itself first.
inline std::vector<pid_t> tree_of(pid_t pid) {
  std::vector<pid_t> out{pid};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (pid_t child : tracker_macos::linux_system::testing::children_of(out[i])) out.push_back(child);
  }
  return out;
}

// Stops processes (SIGSTOP) for its life, then lets them go on.
class Paused {
 public:
  explicit Paused(std::vector<pid_t> pids) : pids_(std::move(pids)) {
    for (pid_t p : pids_) ::kill(p, SIGSTOP);
  }
  ~Paused() {
    for (pid_t p : pids_) ::kill(p, SIGCONT);
  }
  Paused(const Paused&) = delete;
  Paused& operator=(const Paused&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// The desk: a private home under the build's test folder, the world (X
// session, keyring, service), an accessibility bus whose launcher the test
// started itself (so it can pause it), switched on as a screen reader does,
// and the program signed in and working, with a screenshot due every 5 s
// on average and PRIVATE_HOST hidden.
class PrivateDesk {
 public:
  PrivateDesk() {
    std::filesystem::create_directories(home_.path() / "run");
    tracker_macos::linux_system::testing::private_home(home_.path());
    world_ = std::make_unique<World>();
  }
  ~PrivateDesk() {
    person_.reset();
    program_.reset();
    browsers_.clear();
    launcher_.reset();
  }
  PrivateDesk(const PrivateDesk&) = delete;
  PrivateDesk& operator=(const PrivateDesk&) = delete;

  static bool available(std::string& why) {
    if (!World::available()) why = "Xvfb, openbox or xdotool is not installed";
    else if (!std::filesystem::exists(LAUNCHER)) why = "the accessibility bus is not installed";
    else return true;
    return false;
  }

  // Everything up and the program working; why not otherwise.
  bool start(std::string& why) {
    if (!world_->ready(why)) return false;
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::unsetenv("NO_AT_BRIDGE");
    launcher_.emplace(std::vector<std::string>{LAUNCHER, "--launch-immediately", "--a11y=1"},
                      tracker_core::testing::ChildOptions{.log = home_.path() / "a11y.log",
                                                          .group = tracker_core::testing::Group::Own});
    if (!eventually([] { return switch_on(); }, std::chrono::seconds(30))) {
      why = "the accessibility bus didn't start";
      return false;
    }
    Json settings = fake_service::default_settings();
    settings["scheduleReminders"] = false;
    settings["workDays"] = {0, 1, 2, 3, 4, 5, 6};
    settings["workdayStart"] = "00:00";
    settings["workdayEnd"] = "23:59";
    settings["lunchAt"] = "12:00";
    settings["timeZone"] = "UTC";
    settings["screenshotsPerHour"] = 720;
    settings["unusualActivityChecks"] = false;
    settings["hiddenInScreenshots"] = Json{{"apps", Json::array()}, {"sites", Json::array({PRIVATE_HOST})}};
    if (!world_->service().control(Json{{"op", "settings"}, {"settings", settings}})) {
      why = "the fake service didn't take the settings";
      return false;
    }
    program_ = world_->start_program();
    person_ = std::make_unique<Person>(*world_, *program_, "private-desk");
    if (!person_->sees_at_start("Sign in")) {
      why = "the program didn't show its sign-in: " + program_->output();
      return false;
    }
    const auto signed_in = sign_in_by_command(person_->page());
    if (!signed_in || !signed_in->contains("ok")) {
      why = "sign-in: " + (signed_in ? signed_in->dump() : std::string("no answer"));
      return false;
    }
    if (person_->page().command("main", "start_work", Json{{"projectId", fake_service::DEMO_PROJECT}}) !=
            Json{{"ok", nullptr}} ||
        !person_->status_when([](const Json& s) { return s["phase"] == "working"; })) {
      why = "the work didn't start";
      return false;
    }
    return true;
  }

  // A browser of a profile of its own showing the address, in front.
  pid_t browse(const Browser& browser, const std::string& address) {
    return start_browser([&](const fs::path& profile) { return browser.command(profile, address); });
  }
  // A browser started by the command made for a new profile folder.
  pid_t start_browser(const std::function<std::vector<std::string>(const fs::path& profile)>& command) {
    const auto profile = home_.path() / ("profile-" + std::to_string(++profiles_));
    // Its helpers (renderers, zygotes) end with it.
    browsers_.emplace_back(command(profile), tracker_core::testing::ChildOptions{
                                                 .log = profile.string() + ".log",
                                                 .group = tracker_core::testing::Group::Own});
    return browsers_.back().pid();
  }

  // Ends the browsers started so far.
  void close_browsers() { browsers_.clear(); }

  // Brings the browser's window forward and gives it the keyboard.
  static bool activate(pid_t pid) {
    return eventually(
        [&] {
          // --all: the window of that process with a name, not any window with one.
          return xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", ".",
                          "windowactivate", "--sync"});
        },
        std::chrono::seconds(90));
  }

  // The launcher of the accessibility bus and the bus it started.
  pid_t launcher() const { return launcher_ ? launcher_->pid() : 0; }
  std::vector<pid_t> accessibility_bus() const { return launcher() ? tree_of(launcher()) : std::vector<pid_t>{}; }

  // Has the program send what it holds now, rather than at its next pass.
  void sync_now() { person_->page().command("main", "sync_now"); }

  // Waits until every screenshot taken so far has reached the service.
  bool all_sent() {
    const fs::path db = world_->data_folder() / "tracker.db";
    return eventually(
        [&] {
          person_->page().command("main", "sync_now");
          return waiting(db) == 0;
        },
        std::chrono::seconds(90));
  }

  // Lines of the program's log that say a screenshot was skipped.
  int skipped() const {
    const std::string out = program_->output();
    int n = 0;
    for (std::size_t at = 0; (at = out.find("Screenshot skipped", at)) != std::string::npos; ++at) ++n;
    return n;
  }

  // The skips so far by cause, as the status counts them; none while the
  // status can't be read.
  std::optional<std::map<std::string, std::uint64_t>> skip_counts() const {
    const auto status = person_->page().status();
    if (!status || !status->contains("screenshotSkips")) return std::nullopt;
    std::map<std::string, std::uint64_t> out;
    for (const auto& [cause, n] : (*status)["screenshotSkips"]["counts"].items()) out[cause] = n.get<std::uint64_t>();
    return out;
  }

  // How many screenshots were taken from that instant on (epoch ms), sent
  // or not.
  int taken_since(std::int64_t from_ms) const {
    int n = -1;
    sqlite3* conn = nullptr;
    if (sqlite3_open_v2((world_->data_folder() / "tracker.db").c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(conn, "select count(*) from screenshots where taken_ms >= ?1", -1, &statement,
                             nullptr) == SQLITE_OK &&
          sqlite3_bind_int64(statement, 1, from_ms) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        n = sqlite3_column_int(statement, 0);
      sqlite3_finalize(statement);
    }
    sqlite3_close(conn);
    return n;
  }

  World& world() { return *world_; }
  Service& service() { return world_->service(); }
  Child& program() { return *program_; }
  const fs::path& home() const { return home_.path(); }

 private:
  static constexpr const char* LAUNCHER = "/usr/libexec/at-spi-bus-launcher";

  // Says on the accessibility bus that a screen reader listens, as the
  // desktop's setting does: browsers offer their windows' contents only then.
  // The test starts the bus's launcher itself, so that it can pause it.
  static bool switch_on() {
    return tracker_macos::linux_system::testing::switch_accessibility_on(tracker_macos::linux_system::testing::Start::No);
  }

  static int waiting(const fs::path& db) {
    int n = -1;
    sqlite3* conn = nullptr;
    if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(conn, "select count(*) from screenshots where jpeg is not null", -1, &statement,
                             nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW)
        n = sqlite3_column_int(statement, 0);
      sqlite3_finalize(statement);
    }
    sqlite3_close(conn);
    return n;
  }

  tracker_core::testing::TempFolder home_;
  std::unique_ptr<World> world_;
  std::optional<tracker_core::testing::Child> launcher_;
  std::unique_ptr<Child> program_;
  std::unique_ptr<Person> person_;
  std::list<tracker_core::testing::Child> browsers_;
  int profiles_ = 0;
};


// What the service received in one run of a shape.
struct Round {
  int uploads = 0;
  int leaking = 0;        // showing the private page or its list in clear
  int skipped = 0;        // the program's log lines of skipped screenshots
  double seconds = 0;     // from the shape's start to its end
  std::string trouble;    // why the shape could not be played out, if so
  int clean_squares = 0;  // the most squares in clear among the pictures that didn't leak
  double clean_text = 0;  // and the most text in a list's place
  std::vector<std::string> leaks;  // where the leaking pictures were kept
};

// Where the pictures the service received are kept, a folder a shape.
inline fs::path kept_pictures() { return fs::path(QUORVANE_ARTIFACTS) / "private-screenshots"; }

// Judges the uploads from the from-th on by their pixels: the private
// page's squares in clear anywhere, or readable text in the rects given
// (where a list was open, a panel and its tooltip).
// Leaking pictures are kept under the build's artifacts.
inline void judge(Service& service, std::size_t from, const std::vector<tracker_macos::geometry::Rect>& lists,
                  const std::string& name, Round& round) {
  const auto kept = kept_pictures();
  std::error_code ec;
  // A new desk's pictures replace an earlier run's.
  if (from == 0) fs::remove_all(kept / name, ec);
  int i = 0;
  for (const Upload& u : uploads(service, from)) {
    ++round.uploads;
    ++i;
    if (u.jpeg.empty()) continue;
    // Every picture is kept, to look at when a figure surprises.
    fs::create_directories(kept / name);
    std::ofstream(kept / name / (std::to_string(from + std::size_t(i)) + ".jpg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(u.jpeg.data()), std::streamsize(u.jpeg.size()));
    const Picture picture = tracker_macos::testing::decode_jpeg(u.jpeg);
    const int squares = squares_in_clear(picture);
    double text = 0;
    for (const auto& list : lists) text = std::max(text, detail(picture, list));
    if (squares < SQUARES_SHOWN && text < TEXT_SHOWN) {
      round.clean_squares = std::max(round.clean_squares, squares);
      round.clean_text = std::max(round.clean_text, text);
      continue;
    }
    ++round.leaking;
    const auto file = kept / name / (std::to_string(from + std::size_t(i)) + ".jpg");
    std::string hidden;
    for (const std::string& h : u.hidden) hidden += (hidden.empty() ? "" : ", ") + h;
    round.leaks.push_back(file.string() + " (taken " + u.taken_at + ", " + std::to_string(squares) +
                          " squares, text " + std::to_string(text) + ", said hidden: " + hidden + ")");
  }
}

using Clock = std::chrono::steady_clock;
inline double since(Clock::time_point began) { return std::chrono::duration<double>(Clock::now() - began).count(); }

// A shape's end: the browsers closed, what was taken sent, and its uploads
// from the from-th on judged.
inline void finish(PrivateDesk& desk, Clock::time_point began, std::size_t from, int skipped,
                   const std::vector<tracker_macos::geometry::Rect>& lists, const std::string& name, Round& round) {
  desk.close_browsers();
  if (!desk.all_sent()) round.trouble += " (screenshots left unsent)";
  round.seconds = since(began);
  round.skipped = desk.skipped() - skipped;
  judge(desk.service(), from, lists, name, round);
}

// Waits until the program has sent a screenshot that it says hid the
// private site: it has read the browser's site. Only paces the shapes;
// what a picture shows is judged by its pixels.
inline bool private_site_read(PrivateDesk& desk, std::size_t from) {
  return eventually(
      [&] {
        desk.sync_now();
        for (const Upload& u : uploads(desk.service(), from))
          if (std::ranges::find(u.hidden, std::string(PRIVATE_HOST)) != u.hidden.end()) return true;
        return false;
      },
      std::chrono::seconds(120));
}

// The browser's window shown and a screenshot that hid its private page;
// else the round's trouble says which never came.
inline bool private_page_up(PrivateDesk& desk, std::string_view browser, pid_t pid, std::size_t from, Round& round) {
  if (!PrivateDesk::activate(pid)) round.trouble = std::string(browser) + "'s window never showed";
  else if (!private_site_read(desk, from)) round.trouble = "no screenshot hid the private site";
  else return true;
  return false;
}

// The browser on the private page; then the person types the slow site's
// address and presses Return: the private page stays on screen until the
// slow one arrives, and a few seconds more are watched after that.
inline Round typed_to_slow(PrivateDesk& desk, PrivatePages& pages, const Browser& browser) {
  Round round;
  const auto began = Clock::now();
  const std::size_t from = uploads(desk.service()).size();
  const int skipped = desk.skipped();
  const pid_t pid = desk.browse(browser, pages.address(PRIVATE_HOST));
  if (private_page_up(desk, browser.name, pid, from, round)) {
    // The person leaves as soon as the page's title shows: keys typed
    // before the browser has drawn its page may be lost on a busy machine.
    const bool titled = eventually(
        [&] {
          return xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", "Private plans"});
        },
        std::chrono::seconds(90));
    if (!titled) {
      round.trouble = "the private page's title never showed";
    } else {
      // A busy browser may lose the keys too, as a person sees when nothing
      // happens: they go to the address bar and type it again.
      const int asked_before = pages.slow_asked(), answered_before = pages.slow_answered();
      bool asked = false;
      for (int i = 0; i < 3 && !asked; ++i) {
        PrivateDesk::activate(pid);
        xdotool({"key", "ctrl+l"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        xdotool({"type", "--delay", "20", pages.address(SLOW_HOST)});
        xdotool({"key", "Return"});
        asked = eventually([&] { return pages.slow_asked() > asked_before; }, std::chrono::seconds(30));
      }
      if (!asked) {
        round.trouble = "the slow page was never asked for";
      } else if (!eventually([&] { return pages.slow_answered() > answered_before; })) {
        round.trouble = "the slow page was never answered";
      }
      // The slow page on screen, for a few screenshots.
      std::this_thread::sleep_for(std::chrono::seconds(8));
    }
  }
  finish(desk, began, from, skipped, {}, std::string("typed-") + browser.name, round);
  return round;
}

// The browser on the private page; then the accessibility bus's launcher is
// paused (which answers whether accessibility is switched on), later the
// bus itself too, each for `each`.
inline Round stalled_bus(PrivateDesk& desk, PrivatePages& pages, const Browser& browser,
                         std::chrono::seconds each = std::chrono::seconds(20)) {
  Round round;
  const auto began = Clock::now();
  const std::size_t from = uploads(desk.service()).size();
  const int skipped = desk.skipped();
  const pid_t pid = desk.browse(browser, pages.address(PRIVATE_HOST));
  if (private_page_up(desk, browser.name, pid, from, round)) {
    {
      const Paused launcher({desk.launcher()});
      std::this_thread::sleep_for(each);
    }
    {
      const Paused bus(desk.accessibility_bus());
      std::this_thread::sleep_for(each);
    }
  }
  finish(desk, began, from, skipped, {}, std::string("stalled-") + browser.name, round);
  return round;
}

// Chromium on the private page, its drop-down list opened (a window of its
// own, over the page and below it) and left open for `open`.
inline Round open_list(PrivateDesk& desk, PrivatePages& pages, std::chrono::seconds open = std::chrono::seconds(20)) {
  Round round;
  const auto began = Clock::now();
  const std::size_t from = uploads(desk.service()).size();
  const int skipped = desk.skipped();
  // A short window: the list reaches below it, as it does near a window's
  // bottom edge.
  const pid_t pid = desk.start_browser([&](const fs::path& profile) {
    return tracker_macos::linux_system::testing::chromium_command(profile, pages.address(PRIVATE_HOST), 0,
                                                                  {"--window-size=480,360"});
  });
  std::vector<tracker_macos::geometry::Rect> lists;
  if (private_page_up(desk, "Chromium", pid, from, round)) {
    const std::string display = desk.world().session().display();
    std::set<xcb_window_t> before;
    for (const auto& [window, rect] : popups(display)) before.insert(window);
    // The list has the keyboard's focus from the start; Alt+Down opens it.
    const auto opened = [&] {
      for (const auto& [window, rect] : popups(display))
        if (!before.contains(window) && rect.height() > 100) {
          lists = {rect};
          return true;
        }
      return false;
    };
    for (int i = 0; i < 3 && lists.empty(); ++i) {
      PrivateDesk::activate(pid);
      xdotool({"key", "alt+Down"});
      eventually(opened, std::chrono::seconds(10));
    }
    if (lists.empty()) round.trouble = "the drop-down list never opened";
    else {
      std::cerr << "The drop-down list: " << lists[0].left << "," << lists[0].top << " to " << lists[0].right << ","
                << lists[0].bottom << "\n";
      std::this_thread::sleep_for(open);
      if (!opened()) round.trouble = "the drop-down list closed by itself";
      xdotool({"key", "Escape"});
    }
  }
  finish(desk, began, from, skipped, lists, "list", round);
  return round;
}

// The client area of the first visible window of that title, without the
// frame the window manager drew around it; none while there is no such
// window.
inline std::optional<tracker_macos::geometry::Rect> client_area(const std::string& display, const std::string& title) {
  std::optional<tracker_macos::geometry::Rect> found;
  xcb_connection_t* conn = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(conn) != 0) {
    xcb_disconnect(conn);
    return found;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
  const auto atom = [conn](const std::string& name) {
    auto* reply = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, std::uint16_t(name.size()), name.c_str()), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
  };
  const xcb_atom_t utf8 = atom("UTF8_STRING");
  const xcb_atom_t wm_name = atom("_NET_WM_NAME");
  auto* clients = xcb_get_property_reply(
      conn, xcb_get_property(conn, 0, root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096), nullptr);
  if (clients != nullptr && clients->format == 32) {
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(clients));
    const int count = xcb_get_property_value_length(clients) / 4;
    for (int i = 0; i < count && !found; ++i) {
      auto* name = xcb_get_property_reply(conn, xcb_get_property(conn, 0, windows[i], wm_name, utf8, 0, 256), nullptr);
      const bool named = name != nullptr && xcb_get_property_value_length(name) > 0 &&
                         std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                     std::size_t(xcb_get_property_value_length(name))) == title;
      std::free(name);
      if (!named) continue;
      auto* attributes = xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, windows[i]), nullptr);
      auto* geometry = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, windows[i]), nullptr);
      auto* origin = xcb_translate_coordinates_reply(conn, xcb_translate_coordinates(conn, windows[i], root, 0, 0), nullptr);
      if (attributes && geometry && origin && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
        found = tracker_macos::geometry::Rect{origin->dst_x, origin->dst_y, origin->dst_x + geometry->width,
                                              origin->dst_y + geometry->height};
      }
      std::free(attributes);
      std::free(geometry);
      std::free(origin);
    }
  }
  std::free(clients);
  xcb_disconnect(conn);
  return found;
}

inline constexpr const char* FLOAT = "Picture in picture";

// A pattern for xdotool's search that matches the text as it stands.
inline std::string literally(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The title of Chromium's float in its language (as a desktop's LANGUAGE
// says it).
inline std::string float_title(const std::string& language) {
  if (language.starts_with("en_GB")) return "Picture-in-picture";
  if (language.starts_with("de")) return "Bild im Bild";
  if (language.starts_with("fr")) return "Mode\u00a0PIP (Picture-in-Picture)";
  if (language.starts_with("es")) return "Imagen en imagen";
  return FLOAT;
}

// Clicks a video (`click` clicks it) until it floats, then moves the float
// out of the fidgeting pointer's way: under it the float dims its picture
// behind its controls. True once it stands there; else `trouble` says why.
inline bool float_video(const std::string& display, const std::function<void()>& click, std::string& trouble,
                        const std::string& named = FLOAT) {
  // Clicked until it floats: a click on a page still loading may be lost.
  const bool up = eventually(
      [&] {
        if (client_area(display, named)) return true;
        click();
        return eventually([&] { return client_area(display, named).has_value(); }, std::chrono::seconds(5));
      },
      std::chrono::seconds(90));
  const bool placed = up && eventually(
                                [&] {
                                  xdotool({"search", "--all", "--onlyvisible", "--name", literally(named), "windowmove", "600",
                                           "300"});
                                  return eventually(
                                      [&] {
                                        const auto area = client_area(display, named);
                                        return area && area->right < 1000;
                                      },
                                      std::chrono::seconds(5));
                                },
                                std::chrono::seconds(60));
  if (!up) trouble = "the video never floated";
  else if (!placed) trouble = "the float never moved";
  return placed;
}

// Where the float stands, clear of the edges, where a frame's pixels may lie.
inline std::vector<tracker_macos::geometry::Rect> float_area(const std::string& display,
                                                             const std::string& named = FLOAT) {
  const auto area = client_area(display, named);
  if (!area) return {};
  std::cerr << "The float: " << area->left << "," << area->top << " to " << area->right << "," << area->bottom << "\n";
  return {{area->left + 8, area->top + 8, area->right - 8, area->bottom - 8}};
}

// Chromium on the private page's video, with an open page in a second tab;
// the person floats the video (a click on the page) and goes to the open
// tab: the float, a window of its own above the others, shows the private
// video for `floated` while the private page is put away.
inline Round floated_video(PrivateDesk& desk, PrivatePages& pages,
                           std::chrono::seconds floated = std::chrono::seconds(20)) {
  Round round;
  const auto began = Clock::now();
  const std::size_t from = uploads(desk.service()).size();
  const int skipped = desk.skipped();
  // As large as the screen: wherever the float comes, one of the pages lay
  // there before. The addresses are opened in the order given, the first
  // in front.
  const pid_t pid = desk.start_browser([&](const fs::path& profile) {
    return tracker_macos::linux_system::testing::chromium_command(
        profile, pages.address(OPEN_HOST), 0, {"--window-size=1280,800", pages.address(PRIVATE_HOST) + "video"});
  });
  std::vector<tracker_macos::geometry::Rect> floats;
  if (private_page_up(desk, "Chromium", pid, from, round)) {
    const std::string display = desk.world().session().display();
    const bool placed = float_video(
        display,
        [] {
          xdotool({"search", "--all", "--onlyvisible", "--name", "Private plans", "windowactivate", "--sync"});
          xdotool({"mousemove", "--sync", "240", "400", "click", "1"});
        },
        round.trouble);
    const bool away = placed && eventually(
                                [&] {
                                  xdotool({"search", "--all", "--onlyvisible", "--name", "Private plans",
                                           "windowactivate", "--sync", "key", "ctrl+Tab"});
                                  return eventually(
                                      [&] {
                                        return xdotool({"search", "--all", "--onlyvisible", "--name", "Weekly plan"});
                                      },
                                      std::chrono::seconds(5));
                                },
                                std::chrono::seconds(60));
    if (!placed) {
    } else if (!away) {
      round.trouble = "the open tab never showed";
    } else {
      floats = float_area(display);
      // What was taken before the open tab showed has been sent by now:
      // what comes later was taken with the float over it.
      if (!desk.all_sent()) round.trouble = "screenshots left unsent";
      const std::size_t before = uploads(desk.service()).size();
      std::this_thread::sleep_for(floated);
      if (!client_area(display, FLOAT)) round.trouble = "the float closed by itself";
      else if (!eventually([&] {
                 desk.sync_now();
                 return uploads(desk.service()).size() > before;
               }, std::chrono::seconds(60)))
        round.trouble = "no screenshot while the video floated";
    }
  }
  finish(desk, began, from, skipped, floats, "floated", round);
  return round;
}

inline constexpr const char* TINT2 = "tint2";

// A panel's settings: a task bar alone, listing each window by its title in
// black on white, narrow enough for a title to fill its task; at the
// screen's bottom-right, where the fidgeting pointer rests on its last
// task, the newest window's, whose tooltip shows that window's whole title.
inline void write_panel_settings(const fs::path& file) {
  // The background, first: the panel's, the task bar's and the tasks'.
  std::ofstream(file) << "rounded = 0\n"
                         "border_width = 0\n"
                         "background_color = #ffffff 100\n"
                         "border_color = #ffffff 100\n"
                         "panel_items = T\n"
                         "panel_size = 240 32\n"
                         "panel_position = bottom right horizontal\n"
                         "panel_layer = top\n"
                         "panel_background_id = 1\n"
                         "wm_menu = 0\n"
                         "mouse_effects = 0\n"
                         "taskbar_mode = single_desktop\n"
                         "taskbar_background_id = 1\n"
                         "task_text = 1\n"
                         "task_icon = 0\n"
                         "task_centered = 0\n"
                         "task_tooltip = 1\n"
                         "task_maximum_size = 120 32\n"
                         "task_font = DejaVu Sans Bold 12\n"
                         "task_font_color = #000000 100\n"
                         "task_active_font_color = #000000 100\n"
                         "task_background_id = 1\n"
                         "task_active_background_id = 1\n";
}

// How much text the picture shows in the rect.
inline double text_in(const std::vector<std::uint8_t>& jpeg, const tracker_macos::geometry::Rect& r) {
  return jpeg.empty() ? 0 : detail(tracker_macos::testing::decode_jpeg(jpeg), r);
}

// A desktop's panel (tint2) listing the windows by their titles, up before
// the shape as on a person's desktop: a screenshot shows its titles in
// clear first (the program's window's). Then Chromium opens the private
// page: the panel lists its title too, and shows it whole in the tooltip of
// its task, under the pointer, for `shots` screenshots. Both are judged
// from the first screenshot that hid the private page.
inline Round listed_in_panel(PrivateDesk& desk, PrivatePages& pages, int shots = 3) {
  Round round;
  const auto began = Clock::now();
  const std::size_t start = uploads(desk.service()).size();
  std::size_t from = start;
  const int skipped = desk.skipped();
  std::error_code ec;
  // Only the judged pictures are kept: an earlier run's go.
  fs::remove_all(kept_pictures() / "panel", ec);
  const fs::path settings = desk.home() / "tint2rc";
  write_panel_settings(settings);
  std::optional<tracker_core::testing::Child> panel(
      std::in_place, std::vector<std::string>{TINT2, "-c", settings.string()},
      tracker_core::testing::ChildOptions{.log = desk.home() / "tint2.log",
                                          .group = tracker_core::testing::Group::Own});
  const std::string display = desk.world().session().display();
  std::optional<tracker_macos::geometry::Rect> bar;
  eventually([&] { return (bar = client_area(display, TINT2)).has_value(); }, std::chrono::seconds(60));
  std::vector<tracker_macos::geometry::Rect> watched;  // where text must not show
  if (bar) watched.push_back(*bar);
  const auto titles_shown = [&] {
    desk.sync_now();
    return std::ranges::any_of(uploads(desk.service(), start),
                               [&](const Upload& u) { return text_in(u.jpeg, *bar) >= TEXT_SHOWN; });
  };
  if (!bar) {
    round.trouble = "the panel never showed";
  } else if (!eventually(titles_shown, std::chrono::seconds(120))) {
    round.trouble = "no screenshot showed the panel's titles";
  } else {
    std::cerr << "The panel: " << bar->left << "," << bar->top << " to " << bar->right << "," << bar->bottom << "\n";
    from = uploads(desk.service()).size();
    const pid_t pid = desk.browse(tracker_macos::linux_system::testing::BROWSERS[0], pages.address(PRIVATE_HOST));
    if (private_page_up(desk, "Chromium", pid, from, round)) {
      const auto since_browser = uploads(desk.service(), from);
      from += std::size_t(std::ranges::find_if(since_browser, [](const Upload& u) {
                            return std::ranges::find(u.hidden, std::string(PRIVATE_HOST)) != u.hidden.end();
                          }) -
                          since_browser.begin());
      const bool titled = eventually(
          [&] {
            return xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", "Private plans"});
          },
          std::chrono::seconds(90));
      // The tooltip, just above the panel.
      const auto tooltip = [&]() -> std::optional<tracker_macos::geometry::Rect> {
        for (const auto& [window, rect] : popups(display))
          if (rect.bottom <= bar->top && rect.bottom + 40 >= bar->top && rect.right > bar->left) return rect;
        return std::nullopt;
      };
      std::optional<tracker_macos::geometry::Rect> tip;
      if (!titled) {
        round.trouble = "the private page's title never showed";
      } else if (!eventually([&] { return (tip = tooltip()).has_value(); }, std::chrono::seconds(60))) {
        round.trouble = "the task's tooltip never showed";
      } else if (!desk.all_sent()) {
        round.trouble = "screenshots left unsent";
      } else {
        std::cerr << "The tooltip: " << tip->left << "," << tip->top << " to " << tip->right << "," << tip->bottom
                  << "\n";
        watched.push_back(*tip);
        const std::size_t listed = uploads(desk.service()).size();
        const bool taken = eventually(
            [&] {
              desk.sync_now();
              return uploads(desk.service()).size() >= listed + std::size_t(shots);
            },
            std::chrono::seconds(120));
        if (!taken) round.trouble = "no screenshot while the panel listed the private page";
        else if (!tooltip()) round.trouble = "the tooltip closed by itself";
      }
    }
  }
  // The panel ends before the private page: without it, the panel's titles
  // show again.
  panel.reset();
  finish(desk, began, from, skipped, watched, "panel", round);
  return round;
}

// What the person's browser window showed for a while, and what became of
// the screenshots due meanwhile.
struct TabShown {
  std::string what;   // "open page", or what the tab does
  std::string title;  // the window's title meanwhile
  int taken = 0;
  int skipped = 0;
  std::map<std::string, std::uint64_t> causes;  // of the skips
  std::string accessible;  // the window's name on the accessibility bus meanwhile, if read
};

struct TabsRound {
  Round round;
  std::vector<TabShown> shown;  // the open page and a doing tab in turn
};

// The first visible window of the process whose title matches the
// pattern; empty while there is none.
inline std::string window_titled(pid_t pid, const std::string& pattern) {
  tracker_core::testing::Child search(
      {"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", pattern},
      {.collect = tracker_core::testing::Collect::Output});
  search.wait_exit(std::chrono::seconds(30));
  const std::string out = search.output();
  return out.substr(0, out.find('\n'));
}

// The visible windows of the process that have a name.
inline std::vector<std::string> windows_of(pid_t pid) {
  tracker_core::testing::Child search({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid),
                                       "--name", "."},
                                      {.collect = tracker_core::testing::Collect::Output});
  search.wait_exit(std::chrono::seconds(30));
  std::vector<std::string> out;
  std::istringstream lines(search.output());
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// A window's title now.
inline std::string window_name(const std::string& window) {
  tracker_core::testing::Child name({"xdotool", "getwindowname", window},
                                    {.collect = tracker_core::testing::Collect::Output});
  name.wait_exit(std::chrono::seconds(30));
  const std::string text = name.output();
  return text.substr(0, text.find('\n'));
}

// The names of the process's windows on the accessibility bus.
inline std::vector<std::string> accessible_windows(pid_t pid) {
  namespace ax = tracker_macos::mac_impl::ax;
  using tracker_macos::AxElement;
  using tracker_macos::AxValue;
  std::vector<std::string> out;
  tracker_macos::linux_system::atspi::Atspi atspi;
  const AxElement app = ax::as_element(atspi.application(pid));
  if (!app) return out;
  const AxValue windows = atspi.attribute(app, "AXWindows");
  const auto* listed = std::get_if<std::vector<AxElement>>(&windows);
  for (const AxElement& w : listed ? *listed : std::vector<AxElement>{}) {
    const AxValue name = atspi.attribute(w, "AXTitle");
    if (const auto* text = std::get_if<std::string>(&name)) out.push_back(*text);
  }
  return out;
}

// The browser's command in a language: Chromium follows the desktop's
// (LANGUAGE), Firefox its profile's setting. None: the browser's own.
inline std::vector<std::string> in_language(std::vector<std::string> command, const std::string& language) {
  using tracker_macos::linux_system::testing::CHROMIUM;
  if (language.empty() || command.empty() || command[0] != CHROMIUM) return command;
  // Chromium takes its language from the environment alone.
  command.insert(command.begin(), {"env", "LANGUAGE=" + language});
  return command;
}
// Chromium's name for the whole screen in its picker of what to share,
// which a test's Chromium picks by it without asking (by its beginning: the
// French name's apostrophe doesn't match).
inline std::string whole_screen(const std::string& language) {
  if (language.starts_with("de")) return "Gesamter Bildschirm";
  if (language.starts_with("fr")) return "Tout";
  if (language.starts_with("es")) return "Toda la pantalla";
  return "Entire screen";
}
inline void firefox_language(const fs::path& profile, const std::string& language) {
  if (language.empty()) return;
  std::ofstream(profile / "user.js", std::ios::app)
      << "user_pref(\"intl.locale.requested\", \"" << language << "\");\n";
}

// What became of the next `due` due screenshots: taken, or skipped and why.
inline TabShown watched(PrivateDesk& desk, const std::string& what, std::string title, int due, Round& round) {
  TabShown shown;
  shown.what = what;
  shown.title = std::move(title);
  const std::int64_t since = tracker_core::SystemClock::instance().wall_ms();
  const auto before = desk.skip_counts();
  std::optional<std::map<std::string, std::uint64_t>> now;
  const auto decided = [&] {
    now = desk.skip_counts();
    if (!before || !now) return false;
    shown.taken = desk.taken_since(since);
    shown.skipped = 0;
    shown.causes.clear();
    for (const auto& [cause, n] : *now) {
      const std::uint64_t skips = n - (before->contains(cause) ? before->at(cause) : 0);
      if (skips == 0) continue;
      shown.causes[cause] = skips;
      shown.skipped += int(skips);
    }
    return shown.taken + shown.skipped >= due;
  };
  if (!eventually(decided, std::chrono::seconds(120))) round.trouble = "no screenshots were due while " + what + " showed";
  return shown;
}

// One browser window on the open page, with a tab beside it for each thing
// a page may be doing on the private site: playing sound, in a call with
// the camera and microphone, sharing the screen, a page that failed to
// load and (Chromium) a video floated out of its page. The person shows
// the open tab, then one doing something, and so on: each for as long as
// it takes `due` due screenshots to be taken or skipped. Chromium names its
// window on the accessibility bus after what the front tab does, in its
// language's words and marks, the window's title doesn't: the tabs doing
// something must fare as the open one, and hide the private page. Pictures
// of the float are judged for text (its video's squares) where it stood.
// `language`: the browser's (a desktop's LANGUAGE, as "en_GB"), or its own.
inline TabsRound tabs_doing(PrivateDesk& desk, PrivatePages& pages, const Browser& browser,
                            const std::string& language = "", int due = 3) {
  using tracker_macos::linux_system::testing::CHROMIUM;
  TabsRound out;
  Round& round = out.round;
  const auto began = Clock::now();
  const std::size_t from = uploads(desk.service()).size();
  const int skipped = desk.skipped();
  const bool chromium = std::string_view(browser.program) == CHROMIUM;
  struct Doing {
    const char* what;
    std::string address;
    std::string title;  // the page's once it does it
    bool floats = false;
  };
  // A sound server of the shape's own, for the browsers started from here
  // on: Firefox plays nothing without one.
  std::optional<tracker_core::testing::Child> sound;
  tracker_core::testing::ScopedEnv env;
  const fs::path socket = desk.home() / "run" / "pulse-socket";
  bool sounding = false;
  if (tracker_core::testing::installed("pulseaudio")) {
    sound.emplace(std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no",
                                           "--exit-idle-time=-1", "--disable-shm", "-L", "module-null-sink", "-L",
                                           "module-native-protocol-unix auth-anonymous=1 socket=" + socket.string()},
                  tracker_core::testing::ChildOptions{.log = desk.home() / "pulse.log",
                                                      .group = tracker_core::testing::Group::Own});
    sounding = eventually([&] { return fs::exists(socket); }, std::chrono::seconds(30));
  }
  // Never the machine's own server.
  env.set("PULSE_SERVER", sounding ? ("unix:" + socket.string()).c_str() : nullptr);
  std::vector<Doing> doings;
  if (chromium || sounding)
    doings.push_back({"sound", pages.address(PRIVATE_HOST) + "sound", "Private sound"});
  else
    std::cerr << "No sound server: Firefox plays no sound\n";
  doings.insert(doings.end(), {
      {"call", pages.address(PRIVATE_HOST) + "call", "Private call"},
      {"shared screen", pages.address(PRIVATE_HOST) + "share", "Private share"},
      // Chromium names a page that failed by its host, Firefox in its words.
      {"failed load", pages.refused(PRIVATE_HOST),
       chromium ? PRIVATE_HOST : language.starts_with("de") ? "Seiten-Ladefehler" : "Problem loading page"},
  });
  // Firefox floats a video only from its own controls.
  if (chromium) doings.push_back({"floated video", pages.address(PRIVATE_HOST) + "video", "Private plans", true});
  std::vector<std::string> more;
  for (const Doing& d : doings) more.push_back(d.address);
  const std::string private_origin = pages.address(PRIVATE_HOST).substr(0, pages.address(PRIVATE_HOST).size() - 1);

  const pid_t pid = desk.start_browser([&](const fs::path& profile) {
    if (!chromium) {
      auto args = browser.command(profile, pages.address(OPEN_HOST));
      args.insert(args.end(), more.begin(), more.end());
      firefox_language(profile, language);
      std::ofstream(profile / "user.js", std::ios::app)
          << "user_pref(\"media.autoplay.default\", 0);\n"
             "user_pref(\"media.autoplay.block-webaudio\", false);\n"
             "user_pref(\"media.navigator.streams.fake\", true);\n"
             "user_pref(\"media.navigator.permission.disabled\", true);\n"
             "user_pref(\"dom.securecontext.allowlist\", \"" << PRIVATE_HOST << "\");\n";
      return args;
    }
    // The camera and microphone allowed for the private site beforehand.
    fs::create_directories(profile / "Default");
    const std::string allowed = "{\"" + private_origin + ",*\":{\"setting\":1}}";
    std::ofstream(profile / "Default" / "Preferences")
        << "{\"profile\":{\"content_settings\":{\"exceptions\":{\"media_stream_mic\":" << allowed
        << ",\"media_stream_camera\":" << allowed << "}}}}";
    std::vector<std::string> options = {"--window-size=1000,700", "--autoplay-policy=no-user-gesture-required",
                                        "--use-fake-device-for-media-stream",
                                        "--auto-select-desktop-capture-source=" + whole_screen(language),
                                        "--unsafely-treat-insecure-origin-as-secure=" + private_origin};
    // The addresses open as tabs in the order given, the first in front.
    options.push_back(pages.address(OPEN_HOST));
    options.insert(options.end(), more.begin(), more.end() - 1);
    return in_language(tracker_macos::linux_system::testing::chromium_command(profile, more.back(), 0, options),
                       language);
  });
  const std::string display = desk.world().session().display();
  std::vector<tracker_macos::geometry::Rect> floats;
  std::string window;
  if (!PrivateDesk::activate(pid) ||
      !eventually([&] { return !(window = window_titled(pid, "^Weekly plan")).empty(); }, std::chrono::seconds(90))) {
    round.trouble = std::string(browser.name) + "'s window never showed the open page";
  }
  // The window's title now.
  const auto page_title = [&] {
    tracker_core::testing::Child name({"xdotool", "getwindowname", window},
                                      {.collect = tracker_core::testing::Collect::Output});
    name.wait_exit(std::chrono::seconds(30));
    std::string text = name.output();
    return text.substr(0, text.find('\n'));
  };
  // Shows the tab and waits until its page is the window's title, clicking
  // the page where what it does needs a click.
  const auto show = [&](int tab, const std::string& title, bool click) {
    const std::string key = (chromium ? "ctrl+" : "alt+") + std::to_string(tab);
    const auto titled = [&] { return page_title().starts_with(title); };
    return eventually(
        [&] {
          xdotool({"windowactivate", "--sync", window, "key", key});
          if (eventually(titled, std::chrono::seconds(10))) return true;
          if (click) xdotool({"mousemove", "--window", window, "300", "400", "click", "1"});
          return eventually(titled, std::chrono::seconds(5));
        },
        std::chrono::seconds(90));
  };
  // Counts what became of the screenshots due while the tab shows.
  const auto watch = [&](const std::string& what) {
    TabShown shown = watched(desk, what, page_title(), due, round);
    if (chromium) {
      for (const std::string& name : accessible_windows(pid))
        if (tracker_macos::mac_impl::sites::may_be(name, shown.title)) shown.accessible = name;
    }
    out.shown.push_back(std::move(shown));
  };
  for (std::size_t i = 0; i < doings.size() && round.trouble.empty(); ++i) {
    const Doing& d = doings[i];
    if (!show(1, "Weekly plan", false)) {
      round.trouble = "the open tab never showed";
      break;
    }
    watch("open page");
    if (!show(int(i) + 2, d.title, !d.floats && d.title.starts_with("Private"))) {
      round.trouble = std::string("the tab with ") + d.what + " never showed";
      break;
    }
    if (d.floats) {
      const auto click = [&] {
        xdotool({"windowactivate", "--sync", window, "mousemove", "--window", window, "300", "400", "click", "1"});
      };
      if (!float_video(display, click, round.trouble, float_title(language))) break;
      floats = float_area(display, float_title(language));
    }
    watch(d.what);
  }
  finish(desk, began, from, skipped, floats, std::string("tabs-") + browser.name, round);
  return out;
}

// Windows of one Chromium whose titles change, or match another's: each
// phase opens its windows side by side (the first in front), watches
// `due` due screenshots, and closes them.
// - a steady open page, then the same flashing an unread count every
//   400 ms (the name on the bus changes before the screen's title);
// - a private page flashing so, beside an open page whose title goes on
//   after the private one's ("Budget - Q3" and "Budget - Q3 - draft");
// - a private page playing sound beside an open page of the same title.
// `language`: Chromium's (as a desktop's LANGUAGE says it).
inline TabsRound titles_changing(PrivateDesk& desk, PrivatePages& pages, const std::string& language, int due = 6) {
  TabsRound out;
  Round& round = out.round;
  const auto began = Clock::now();
  const std::size_t from = uploads(desk.service()).size();
  const int skipped = desk.skipped();
  struct Phase {
    const char* what;
    std::vector<std::string> addresses;  // a window each
    std::vector<std::string> titles;     // what each window's title begins with once up
    int due;
  };
  const Phase phases[] = {
      {"open page", {pages.titled(OPEN_HOST, "Inbox")}, {"Inbox"}, due},
      {"open page, its title flashing", {pages.titled(OPEN_HOST, "Inbox", 400)}, {"Inbox"}, due + 2},
      {"private page, its title flashing, beside an open one whose title goes on",
       {pages.titled(PRIVATE_HOST, "Budget - Q3", 400), pages.titled(OPEN_HOST, "Budget - Q3 - draft")},
       {"Budget - Q3", "Budget - Q3 - draft"}, due},
      {"private page playing sound, beside an open one of the same title",
       {pages.titled(PRIVATE_HOST, "Notes", 0, true), pages.titled(OPEN_HOST, "Notes")}, {"Notes", "Notes"}, due},
  };
  int played = 0;
  for (const Phase& phase : phases) {
    if (!round.trouble.empty()) break;
    // One profile a phase: its second window joins the first's browser.
    const fs::path profile = desk.home() / ("titled-" + std::to_string(++played));
    pid_t browser = 0;
    std::vector<std::string> placed;  // the phase's windows so far
    for (std::size_t i = 0; i < phase.addresses.size(); ++i) {
      std::vector<std::string> options = {"--window-size=620,700", "--autoplay-policy=no-user-gesture-required"};
      if (i > 0) options.push_back("--new-window");
      const pid_t pid = desk.start_browser([&](const fs::path&) {
        return in_language(tracker_macos::linux_system::testing::chromium_command(profile, phase.addresses[i], 0,
                                                                                  options),
                           language);
      });
      if (i == 0) browser = pid;
      // The new window of that title, moved to its place.
      const std::string want = phase.titles[i];
      const bool up = eventually(
          [&] {
            for (const std::string& window : windows_of(browser)) {
              if (std::ranges::find(placed, window) != placed.end() || !window_name(window).starts_with(want)) continue;
              xdotool({"windowmove", "--sync", window, std::to_string(i * 640), "0"});
              placed.push_back(window);
              return true;
            }
            return false;
          },
          std::chrono::seconds(90));
      if (!up) {
        round.trouble = std::string(phase.what) + ": a window never showed";
        break;
      }
    }
    if (!round.trouble.empty()) break;
    xdotool({"windowactivate", "--sync", placed.front()});
    out.shown.push_back(watched(desk, phase.what, window_name(placed.front()), phase.due, round));
    desk.close_browsers();
  }
  finish(desk, began, from, skipped, {}, "titles-" + language, round);
  return out;
}

}  // namespace quorvane_lib::e2e::testing
