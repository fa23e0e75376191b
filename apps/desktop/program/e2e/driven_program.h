#pragma once
// The real program driven as a person would drive it, for the end-to-end
// tests: an X session with a window manager, the fake service as a child
// process scripted through its control path, a private session bus with an
// unlocked keyring (so a sign-in is kept across restarts), and the program
// (the test-hooks build) in a temporary home. The tests find what a window
// shows through the program's page driver and then click and type with real
// X input (xdotool, which goes through XTEST).

#include <httplib.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/app/api/errors.h"
#include "apps/desktop/app/credentials/testing/secret_service_session.h"
#include "apps/desktop/app/shell/testing/x_program.h"
#include "tools/fake-service/fake_service.h"
#include "tracker-core/testing/child.h"
#include "tracker-core/testing/poll.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/system/linux/testing/x_session.h"

namespace quorvane_lib::e2e::testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using shell::testing::Child;
using shell::testing::Screen;
using tracker_macos::linux_system::testing::XSession;

inline constexpr auto LONG_WAIT = std::chrono::seconds(60);
// How long a program just started may take to show its first view.
inline constexpr auto START_WAIT = shell::testing::PROGRAM_WAIT;

// Finds the element a person would mean by a text: its aria-label, its own
// line of visible text, its placeholder or the text of its label; the
// innermost visible one, scrolled into view. Defines `find(text)`.
inline constexpr const char* FIND_JS = R"JS(
const visible = (e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0; };
const lines = (e) => (e.innerText || "").split("\n").map((l) => l.trim());
const named = (e, text) =>
  e.getAttribute("aria-label") === text || e.getAttribute("placeholder") === text || lines(e).includes(text) ||
  (e.id && [...document.querySelectorAll("label")].some((l) => l.htmlFor === e.id && l.innerText.trim() === text)) ||
  (e.closest("label") && lines(e.closest("label")).includes(text));
const find = (text) => {
  const all = [...document.querySelectorAll("button, a, input, textarea, select, [role=button], [role=checkbox], [role=switch], label, h1, h2, p")]
    .filter((e) => visible(e) && named(e, text));
  const inner = all.filter((e) => !all.some((o) => o !== e && e.contains(o)));
  const controls = inner.filter((e) => e.matches("button, a, input, textarea, select, [role]"));
  return controls[0] || inner[0] || null;
};
)JS";

// A client of the program's page driver.
class PageDriver {
 public:
  explicit PageDriver(fs::path socket) : socket_(std::move(socket)) {}

  // The reply to one request: {"ok": ...} or {"error": ...}; none when the
  // program could not be reached.
  std::optional<Json> ask(const Json& request) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_.string();
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path - 1));
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return std::nullopt;
    }
    const std::string line = request.dump() + "\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
      ::close(fd);
      return std::nullopt;
    }
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    Json parsed = Json::parse(reply, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }

  // The result of a script function body run in the window's page; none on
  // any failure.
  std::optional<Json> run(const std::string& window, const std::string& body) const {
    auto reply = ask(Json{{"window", window}, {"script", body}});
    if (!reply || !reply->contains("ok")) return std::nullopt;
    return (*reply)["ok"];
  }

  // Where the window's page begins on the screen.
  std::optional<std::pair<int, int>> origin(const std::string& window) const {
    auto reply = ask(Json{{"window", window}, {"origin", true}});
    if (!reply || !reply->contains("ok") || !(*reply)["ok"].is_array()) return std::nullopt;
    return std::pair{(*reply)["ok"][0].get<int>(), (*reply)["ok"][1].get<int>()};
  }

  // A page command through the page's own bridge; the program's answer
  // ({"ok": ...} or {"error": ...}).
  std::optional<Json> command(const std::string& window, const std::string& name, const Json& args = Json::object()) const {
    const std::string message = Json{{"command", name}, {"args", args}}.dump();
    return answer_of(run(window, "return await window.webkit.messageHandlers.quorvane.postMessage(" +
                                     Json(message).dump() + ");"));
  }

  // The same for a command that waits on the service, which a busy machine
  // makes slow: started in the page, and its answer taken there once it
  // came, however long after; none when none came within the time.
  std::optional<Json> command_awaited(const std::string& window, const std::string& name, const Json& args,
                                      std::chrono::seconds within = LONG_WAIT) const;

  std::optional<Json> status() const {
    auto answer = command("main", "status");
    if (!answer || !answer->contains("ok")) return std::nullopt;
    return (*answer)["ok"];
  }

  // Waits for the first view of a program just started to show the text:
  // as long as the program runs, up to START_WAIT.
  bool shown_at_start(Child& program, const std::string& text, const std::string& window = "main") const;

  // The page's visible text.
  std::string text(const std::string& window) const {
    auto t = run(window, "return document.body ? document.body.innerText : '';");
    return t && t->is_string() ? t->get<std::string>() : std::string();
  }

  // The centre of what find(text) finds, in page pixels, scrolled into view
  // as little as needed; none when the page shows no such thing. (Centring
  // it could scroll the window's fixed frame too, which no person can.)
  std::optional<std::pair<int, int>> centre_of(const std::string& window, const std::string& what) const {
    auto at = run(window, std::string(FIND_JS) + "const e = find(" + Json(what).dump() +
                              "); if (!e) return null; e.scrollIntoView({block: 'nearest'});"
                              "const r = e.getBoundingClientRect();"
                              "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
    if (!at || !at->is_array()) return std::nullopt;
    return std::pair{(*at)[0].get<int>(), (*at)[1].get<int>()};
  }

 private:
  // A command's answer from the bridge's text; none when there is none.
  static std::optional<Json> answer_of(const std::optional<Json>& text) {
    if (!text || !text->is_string()) return std::nullopt;
    Json parsed = Json::parse(text->get<std::string>(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }

  fs::path socket_;
  mutable int awaited_ = 0;
};

// Runs xdotool on the session's display; true when it succeeded.
inline bool xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> all{"xdotool"};
  all.insert(all.end(), args.begin(), args.end());
  return tracker_core::testing::run(all) == 0;
}

// Checks the condition every 100 ms until it holds or the time is up.
inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds within = LONG_WAIT) {
  return tracker_core::testing::poll_until(condition, within, std::chrono::milliseconds(100));
}

inline std::optional<Json> PageDriver::command_awaited(const std::string& window, const std::string& name,
                                                      const Json& args, std::chrono::seconds within) const {
  const std::string slot = "window.__awaited[" + std::to_string(++awaited_) + "]";
  const std::string message = Json{{"command", name}, {"args", args}}.dump();
  const auto started = run(window, "window.__awaited = window.__awaited || {}; " + slot + " = null;" +
                                       "window.webkit.messageHandlers.quorvane.postMessage(" + Json(message).dump() +
                                       ").then((a) => { " + slot + " = a; }, (e) => { " + slot +
                                       " = JSON.stringify({error: {message: String(e)}}); });" + "return true;");
  if (started != Json(true)) return std::nullopt;
  std::optional<Json> answer;
  eventually([&] { return (answer = run(window, "return " + slot + ";")) && answer->is_string(); }, within);
  return answer_of(answer);
}

inline bool PageDriver::shown_at_start(Child& program, const std::string& text, const std::string& window) const {
  eventually([&] { return centre_of(window, text).has_value() || !program.running(); }, START_WAIT);
  return centre_of(window, text).has_value();
}

// Signs in with the demo account through the page's command, as the sign-in
// view's button does; and again when the program says the service couldn't
// be reached or was slow, as a person who reads that tries again: at most
// three times. The last answer; none when none came.
inline std::optional<Json> sign_in_by_command(const PageDriver& page) {
  const Json account{{"email", fake_service::DEMO_EMAIL}, {"password", fake_service::DEMO_PASSWORD}};
  const std::set<std::string> try_again{api::ApiError::offline().text(), api::ApiError::slow().text()};
  std::optional<Json> answer;
  for (int i = 0; i < 3; ++i) {
    answer = page.command_awaited("main", "sign_in", account);
    const Json error = answer ? answer->value("error", Json()) : Json();
    if (!error.is_object() || !try_again.contains(error.value("message", ""))) break;
  }
  return answer;
}

// The program's X input is the person's only while it doesn't tell posted
// input apart: a pointer that moves a little every second, at the screen's
// bottom-right corner, away from the windows and lists a test looks at.
class Fidget {
 public:
  Fidget() : thread_([this] {
    for (int i = 0; !stop_.load(); ++i) {
      xdotool({"mousemove", std::to_string(1250 + i % 2 * 10), "780"});
      for (int t = 0; t < 10 && !stop_.load(); ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }) {}
  ~Fidget() {
    stop_ = true;
    thread_.join();
  }
  Fidget(const Fidget&) = delete;
  Fidget& operator=(const Fidget&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The fake service as a child process, scripted through its control path.
class Service {
 public:
  explicit Service(const fs::path& ca) : ca_(ca), child_({FAKE_SERVICE_PROGRAM, "--ca-file", ca.string()},
                                                         shell::testing::environment({})) {
    const auto listening = shell::testing::listening_origin(child_);
    if (!listening) return;
    origin_ = *listening;
    port_ = std::stoi(origin_.substr(origin_.rfind(':') + 1));
  }

  bool ready() const { return port_ != 0; }
  const std::string& origin() const { return origin_; }
  std::string output() const { return child_.output(); }

  // Sends one control command; its answer's body (JSON or empty), none on
  // failure.
  std::optional<Json> control(const Json& command) {
    httplib::SSLClient client("127.0.0.1", port_);
    client.set_ca_cert_path(ca_.c_str());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(std::chrono::seconds(10));
    client.set_read_timeout(std::chrono::seconds(10));
    auto answer = client.Post("/_fake/control", command.dump(), "application/json");
    if (!answer || answer->status >= 300) {
      std::cerr << "The fake service's control failed: "
                << (answer ? std::to_string(answer->status) : httplib::to_string(answer.error())) << "\n";
      return std::nullopt;
    }
    if (answer->body.empty()) return Json::object();
    Json parsed = Json::parse(answer->body, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }

  Json held() { return control(Json{{"op", "held"}}).value_or(Json::object()); }

 private:
  fs::path ca_;
  Child child_;
  std::string origin_;
  int port_ = 0;
};

// One minute the program kept.
struct MinuteRow {
  std::int64_t minute_ms = 0;
  std::string state;
  std::string app;  // empty when none was named
  std::int64_t active_seconds = 0;
};

// The minutes in the program's database, oldest first; it may be running.
inline std::vector<MinuteRow> minute_rows(const fs::path& db) {
  std::vector<MinuteRow> out;
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(conn, "select minute_ms, state, coalesce(app, ''), active_seconds from minutes order by minute_ms", -1,
                           &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        out.push_back(MinuteRow{sqlite3_column_int64(statement, 0),
                                reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                                reinterpret_cast<const char*>(sqlite3_column_text(statement, 2)),
                                sqlite3_column_int64(statement, 3)});
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(conn);
  return out;
}

inline fs::path made(const fs::path& folder) {
  fs::create_directories(folder);
  return folder;
}

// Everything a run of the program needs, made once per test: the X session
// (first, as it sets DISPLAY), the keyring, the service and the temporary
// home. Programs are started and stopped on it as often as the test likes.
class World {
 public:
  // Where the program shows: an X session of the world's own, or the
  // display a test gives it through the program's environment (a Wayland
  // session of its own).
  enum class Screen { Xvfb, Given };

  // The server options add to the X server's usual ones.
  explicit World(const std::vector<std::string>& server_options = {}, Screen screen = Screen::Xvfb)
      : session_(screen == Screen::Xvfb ? std::make_optional<XSession>("1280x800x24", server_options) : std::nullopt),
        // A given display's compositor may run as another user (the tests
        // run as root, compositors refuse to) and serve on this bus.
        keyring_(made(dir_.path() / "keyring-home"),
                 screen == Screen::Given ? tracker_core::testing::BusUsers::Any : tracker_core::testing::BusUsers::Own),
        service_(dir_.path() / "ca.pem"),
        home_(shell::testing::home_under(dir_.path(), runtime_.path())) {
    // The keyring session arms a one-minute watchdog meant for short tests;
    // these runs are longer and ctest's time-out bounds them instead.
    ::alarm(0);
    // The company's reminders come at times of day: off, no reminder covers
    // the view a test looks at, whenever it runs.
    quiet_ = service_.ready() &&
             service_.control(Json{{"op", "settings"}, {"settings", {{"scheduleReminders", false}}}}).has_value();
  }

  bool ready(std::string& why) const {
    if (session_ && !session_->ready()) why = "the X session didn't come up";
    else if (keyring_.failure()) why = "the keyring didn't start: " + *keyring_.failure();
    else if (!service_.ready()) why = "the fake service didn't start: " + service_.output();
    else if (!quiet_) why = "the fake service didn't take the settings";
    else return true;
    return false;
  }

  // The world's own X session (Screen::Xvfb).
  XSession& session() { return *session_; }
  Service& service() { return service_; }
  // The keyring daemon on the world's bus, to stop, start or lock.
  credentials::testing::SecretServiceSession& keyring() { return keyring_; }
  const fs::path& dir() const { return dir_.path(); }
  fs::path data_folder() const { return fs::path(home_.at("XDG_DATA_HOME")) / "com.quorvane.desktop"; }
  fs::path driver_socket() const { return runtime_.path() / "page-driver.sock"; }

  // A new run of the program, with the environment's overrides; the
  // earlier one must have ended.
  std::unique_ptr<Child> start_program(const std::map<std::string, std::string>& overrides = {}) {
    auto env = home_;
    if (session_) env["DISPLAY"] = session_->display();
    env["NO_AT_BRIDGE"] = "1";
    // The session is the test's alone: nothing of the desktop the test
    // runs on (its compositor, its kind) reaches the program unless given.
    for (const char* name : {"WAYLAND_DISPLAY", "SWAYSOCK", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"}) env[name] = "";
    env["QUORVANE_API_ORIGIN"] = service_.origin();
    env["QUORVANE_EXTRA_CA"] = (dir_.path() / "ca.pem").string();
    env["QUORVANE_TEST_DRIVER"] = driver_socket().string();
    for (const auto& [name, value] : overrides) env[name] = value;
    return std::make_unique<Child>(std::vector<std::string>{QUORVANE_TEST_PROGRAM},
                                   shell::testing::environment(env));
  }

  static bool available() {
    return XSession::available() && tracker_core::testing::installed("xdotool");
  }

 private:
  tracker_core::testing::TempFolder dir_;
  // The program's runtime folder and the page driver's socket.
  tracker_core::testing::TempFolder runtime_{tracker_core::testing::TempFolder::Where::ShortForSockets};
  std::optional<XSession> session_;
  credentials::testing::SecretServiceSession keyring_;
  Service service_;
  std::map<std::string, std::string> home_;
  bool quiet_ = false;
};

// A person at the program: clicks and types on what the windows show, and
// keeps a picture of each step.
class Person {
 public:
  Person(World& world, Child& program, std::string artifacts)
      : world_(world), program_(program), page_(world.driver_socket()), screen_(world.session().display()),
        artifacts_(fs::path(QUORVANE_ARTIFACTS) / std::move(artifacts)) {}

  const PageDriver& page() const { return page_; }
  Screen& screen() { return screen_; }

  // Waits until the window's page shows the text somewhere.
  bool sees(const std::string& text, const std::string& window = "main", std::chrono::seconds within = LONG_WAIT) {
    return eventually([&] { return page_.centre_of(window, text).has_value(); }, within);
  }

  // Waits until the program's window with that title is off the screen and
  // the window manager has let go of it. The server unmaps a hidden window
  // at once, but the window manager hands the keyboard on only once it
  // handles that: on a busy machine that can come after a quick show again
  // and take the keyboard from the window just shown. No person's hand is
  // that quick.
  bool sees_gone(const std::string& title = "Quorvane") {
    return eventually([&] {
      if (screen_.shown_window(program_.pid(), title)) return false;
      const xcb_window_t active = screen_.active();
      if (active == 0) return true;
      const auto owner = screen_.property(active, "_NET_WM_PID");
      return owner.empty() || owner.front() != static_cast<std::uint32_t>(program_.pid()) ||
             screen_.text_property(active, "_NET_WM_NAME") != title;
    });
  }

  // Waits until the first view of the program just started shows the text.
  bool sees_at_start(const std::string& text) { return page_.shown_at_start(program_, text); }

  // Clicks what the window's page shows under that text, with the pointer,
  // once it stands still (views slide and fade in).
  bool click(const std::string& text, const std::string& window = "main") {
    std::optional<std::pair<int, int>> at;
    std::optional<std::pair<int, int>> origin;
    const bool still = eventually([&] {
      const auto before = page_.centre_of(window, text);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      at = page_.centre_of(window, text);
      origin = page_.origin(window);
      return at && origin && before == at;
    });
    if (!still) return false;
    // Two presses at one place within the toolkit's double-click time are a
    // double click, whose second click the page's buttons drop; a person's
    // click on what has just appeared under the pointer comes later.
    std::this_thread::sleep_until(last_click_ + DOUBLE_CLICK_TIME);
    const bool clicked = xdotool({"mousemove", "--sync", std::to_string(origin->first + at->first),
                                  std::to_string(origin->second + at->second)}) &&
                         xdotool({"click", "1"});
    last_click_ = std::chrono::steady_clock::now();
    return clicked;
  }

  // Clicks until the condition holds, as a person clicks again when nothing
  // happened: at most three times, waiting 10 s after each.
  bool click_until(const std::string& text, const std::function<bool()>& done, const std::string& window = "main") {
    for (int i = 0; i < 3; ++i) {
      if (!click(text, window)) return false;
      if (eventually(done, std::chrono::seconds(10))) return true;
    }
    return false;
  }

  // Types the text into the field with that label, replacing what it held;
  // true once the field holds it. A busy page takes the keys seconds after
  // they were typed: the field is judged once it holds the text or has
  // stood still for 5 s, and typed into again when keys were lost.
  bool fill(const std::string& label, const std::string& text, const std::string& window = "main") {
    const std::string value = std::string(FIND_JS) + "const e = find(" + Json(label).dump() + "); return e ? e.value : null;";
    for (int i = 0; i < 3; ++i) {
      if (!click(label, window) || !key("ctrl+a") || !type(text)) return false;
      std::optional<Json> held;
      auto changed = std::chrono::steady_clock::now();
      eventually([&] {
        const auto now = page_.run(window, value);
        if (now != held) changed = std::chrono::steady_clock::now();
        held = now;
        return held == Json(text) || std::chrono::steady_clock::now() - changed >= std::chrono::seconds(5);
      });
      if (held == Json(text)) return true;
    }
    return false;
  }

  // Signs in with the demo account on the sign-in view; true once the
  // day's first view shows.
  bool sign_in() {
    return fill("Email", fake_service::DEMO_EMAIL) && fill("Password", fake_service::DEMO_PASSWORD) &&
           click_until("Sign in", [&] { return page_.centre_of("main", "Start Work").has_value(); });
  }

  // The status's phase is this one.
  std::function<bool()> phase_is(const std::string& phase) {
    return [this, phase] {
      const auto s = page_.status();
      return s && (*s)["phase"] == phase;
    };
  }

  // Types into whatever has the keyboard focus.
  bool type(const std::string& text) { return xdotool({"type", "--delay", "30", text}); }
  bool key(const std::string& keys) { return xdotool({"key", keys}); }

  // Presses the keys once the view in front takes them: in its first
  // moment Enter and Space count as meant for the view before, and the page
  // marks the view when that is over.
  bool key_on_view(const std::string& keys, const std::string& window = "main") {
    return eventually([&] {
      return page_.run(window, "return document.querySelector('[data-view][data-keys-ready]') !== null;") == Json(true);
    }) && key(keys);
  }

  // What has the keyboard focus in the window's page, named as find()
  // names it: its aria-label, its label's text, else its own text; "<none>"
  // when nothing of the page has it.
  std::string focused(const std::string& window = "main") {
    const auto name = page_.run(window, R"JS(
      const e = document.activeElement;
      if (!e || e === document.body) return "<none>";
      return (e.getAttribute("aria-label") ?? e.labels?.[0]?.innerText ?? e.innerText ?? "").trim();)JS");
    return name && name->is_string() ? name->get<std::string>() : std::string("<none>");
  }

  // Waits for the status to satisfy the condition.
  std::optional<Json> status_when(const std::function<bool(const Json&)>& condition,
                                  std::chrono::seconds within = LONG_WAIT) {
    std::optional<Json> last;
    if (!eventually([&] { return (last = page_.status()) && condition(*last); }, within)) return std::nullopt;
    return last;
  }

  // Keeps a settled picture of the program's window with that title; false
  // when the window is not shown or shows nothing.
  bool picture(const std::string& name, const std::string& title = "Quorvane") {
    std::optional<xcb_window_t> window;
    if (!world_.session().wait_for([&] { return (window = screen_.shown_window(program_.pid(), title)).has_value(); }))
      return false;
    const auto shot = screen_.settled(*window);
    return !shot.blank() && shot.save_png(artifacts_ / (name + ".png"));
  }

 private:
  // GTK's default is 400 ms.
  static constexpr auto DOUBLE_CLICK_TIME = std::chrono::milliseconds(500);

  World& world_;
  Child& program_;
  PageDriver page_;
  Screen screen_;
  fs::path artifacts_;
  std::chrono::steady_clock::time_point last_click_{};
};

}  // namespace quorvane_lib::e2e::testing
