#pragma once
// Stand-ins for the KDE and GNOME services the Linux system asks on the
// session bus, built from their documented interfaces:
// - KWin's scripting (org.kde.KWin, /Scripting, org.kde.kwin.Scripting:
//   loadScript, unloadScript; each script's object with org.kde.kwin.Script
//   run). A script really runs: one Node, started with the stand-in, runs
//   each against a workspace object of KWin's scripting API (KWin 6's
//   windows or KWin 5's clients), and its callDBus is made on the bus.
// - The desktop portal's screenshots (org.freedesktop.portal.Desktop,
//   org.freedesktop.portal.Screenshot, answered through a Request object's
//   Response signal) and its permission store
//   (org.freedesktop.impl.portal.PermissionStore, Lookup).

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tracker-core/testing/child.h"
#include "tracker-macos/mac_system.h"
#include "tracker-macos/system/linux/testing/bus_double.h"

namespace tracker_macos::linux_system::testing {

class KWinDouble {
 public:
  // Where the script's callDBus comes from: KWin itself, or another
  // program that pretends to be it.
  enum class Caller { KWin, Impostor };

  static bool available() { return tracker_core::testing::installed("node"); }

  // The harness goes in the folder; the workspace is as the layout (see
  // workspace()) from the start.
  explicit KWinDouble(const std::filesystem::path& folder, std::string layout = "{}")
      : harness_(folder / "kwin-harness.js"), layout_(std::move(layout)) {
    std::ofstream(harness_) << HARNESS;
    node_.emplace(std::vector<std::string>{"node", harness_.string()},
                  tracker_core::testing::ChildOptions{.collect = tracker_core::testing::Collect::Output,
                                                      .input = tracker_core::testing::Input::Pipe,
                                                      // how long the calls' reader waits before it looks
                                                      // whether to stop
                                                      .wait = std::chrono::milliseconds(100)});
    ready_ = node_->started() && kwin_.ready() && impostor_.ready() && kwin_.own("org.kde.KWin") &&
             kwin_.serve("/Scripting", SCRIPTING_XML, [this](const BusDouble::Call& c) { return scripting(c); });
    if (ready_) calls_ = std::thread([this] { forward_calls(); });
  }

  ~KWinDouble() {
    stopping_ = true;
    if (calls_.joinable()) calls_.join();
  }
  KWinDouble(const KWinDouble&) = delete;
  KWinDouble& operator=(const KWinDouble&) = delete;

  bool ready() const { return ready_; }

  // The workspace as the layout describes it (see HARNESS), as a loaded
  // script will find it.
  void workspace(std::string layout) {
    std::lock_guard lock(mutex_);
    layout_ = std::move(layout);
  }
  // The workspace changes to the layout, and KWin gives the signal of that
  // name to the loaded script (nothing without one).
  void change(std::string layout, const std::string& signal) {
    workspace(layout);
    send(nlohmann::json{{"change", signal}, {"layout", nlohmann::json::parse(layout)}});
  }
  void caller(Caller who) { caller_ = who; }
  // How many scripts were run, and how many of the script's calls were
  // made (answered or refused).
  int runs() const { return runs_; }
  int calls() const { return calls_made_; }
  // KWin answers the next call to its scripting only after this long, as a
  // busy KWin does.
  void stall_next(std::chrono::milliseconds stall) { stall_ = stall; }
  // No script is left loaded.
  bool clean() {
    std::lock_guard lock(mutex_);
    return loaded_.empty();
  }

 private:
  static constexpr const char* SCRIPTING_XML =
      "<node><interface name='org.kde.kwin.Scripting'>"
      "<method name='loadScript'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='i' direction='out'/></method>"
      "<method name='unloadScript'><arg type='s' direction='in'/><arg type='b' direction='out'/></method>"
      "<method name='isScriptLoaded'><arg type='s' direction='in'/><arg type='b' direction='out'/></method>"
      "</interface></node>";
  static constexpr const char* SCRIPT_XML =
      "<node><interface name='org.kde.kwin.Script'><method name='run'/><method name='stop'/></interface></node>";
  // The layout: {"kwin": 6 or 5, "screen": {x, y, width, height},
  // "currentDesktop": n, "active": index or null, "windows": [bottom to
  // top: {pid, resourceClass, caption, frame, minimized, desktop (0: all),
  // notification, dock, opacity}]}.
  static constexpr const char* HARNESS = R"(
// Each line in: {"load": script, "layout": workspace} runs a script, which
// stays; {"change": signal, "layout": workspace} changes the workspace and
// gives the loaded script the signal; {"unload": true} drops the script.
// Each line out: the arguments of one of the script's callDBus, or null
// where a script failed.
const vm = require('vm');
const SIGNALS = {
  5: ['clientAdded', 'clientRemoved', 'clientActivated', 'currentDesktopChanged', 'clientMinimized',
      'clientUnminimized', 'virtualScreenGeometryChanged', 'numberScreensChanged', 'cursorPosChanged'],
  6: ['windowAdded', 'windowRemoved', 'windowActivated', 'currentDesktopChanged', 'desktopsChanged',
      'virtualScreenGeometryChanged', 'screensChanged', 'cursorPosChanged'],
};
function signal() {
  const handlers = [];
  return {connect: (f) => handlers.push(f), emit: (...args) => handlers.forEach((f) => f(...args))};
}
// Sets the workspace's fields as the layout has them; its signals stay.
function fill(ws, layout) {
  const desktops = {};
  const desktop = (n) => (desktops[n] = desktops[n] || {id: n});
  const windows = layout.windows.map((w) => {
    const o = Object.assign({}, w, {frameGeometry: w.frame});
    delete o.frame;
    if (layout.kwin === 6) {
      o.desktops = w.desktop === 0 ? [] : [desktop(w.desktop)];
      delete o.desktop;
    } else if (w.desktop === 0) {
      o.onAllDesktops = true;
    }
    return o;
  });
  ws.virtualScreenGeometry = layout.screen;
  const active = layout.active === null ? null : windows[layout.active];
  if (layout.kwin === 6) {
    Object.assign(ws, {stackingOrder: windows, activeWindow: active, windowList: () => windows,
                       currentDesktop: desktop(layout.currentDesktop)});
  } else {
    Object.assign(ws, {clientList: () => windows, activeClient: active, currentDesktop: layout.currentDesktop});
  }
}
const out = (args) => process.stdout.write(JSON.stringify(args) + "\n");
let ws = null;
require('readline').createInterface({input: process.stdin}).on('line', (line) => {
  try { handle(JSON.parse(line)); } catch (e) { out(null); }
});
function handle(request) {
  if (request.load !== undefined) {
    ws = {};
    for (const name of SIGNALS[request.layout.kwin] || []) ws[name] = signal();
    fill(ws, request.layout);
    try { vm.runInNewContext(request.load, {workspace: ws, callDBus: (...args) => out(args)}); } catch (e) { out(null); }
  } else if (request.change !== undefined && ws !== null) {
    fill(ws, request.layout);
    if (ws[request.change]) ws[request.change].emit();
  } else if (request.unload) {
    ws = null;
  }
}
)";

  BusDouble::Reply scripting(const BusDouble::Call& c) {
    if (const auto stall = stall_.exchange(std::chrono::milliseconds(0)); stall.count() > 0) {
      std::this_thread::sleep_for(stall);
    }
    const gchar* first = nullptr;
    std::lock_guard lock(mutex_);
    if (c.method == "loadScript") {
      const gchar* plugin = nullptr;
      g_variant_get(c.parameters, "(&s&s)", &first, &plugin);
      if (loaded_.contains(plugin)) return BusDouble::value(g_variant_new("(i)", -1));
      const int id = ++next_id_;
      loaded_[plugin] = first;
      // KWin reads the script when it loads it.
      std::ifstream in(first);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      kwin_.serve("/Scripting/Script" + std::to_string(id), SCRIPT_XML, [this, text](const BusDouble::Call& call) {
        // KWin answers at once and runs the script afterwards (Node reads
        // it after the answer went).
        if (call.method == "run") run(text);
        return BusDouble::value(nullptr);
      });
      return BusDouble::value(g_variant_new("(i)", id));
    }
    g_variant_get(c.parameters, "(&s)", &first);
    if (c.method == "unloadScript") {
      const bool was = loaded_.erase(first) > 0;
      if (was) send(nlohmann::json{{"unload", true}});
      return BusDouble::value(g_variant_new("(b)", was));
    }
    return BusDouble::value(g_variant_new("(b)", loaded_.contains(first)));
  }

  // Runs the script as KWin would; its calls are made as they come.
  void run(const std::string& source) {
    ++runs_;
    std::string layout;
    {
      std::lock_guard lock(mutex_);
      layout = layout_;
    }
    send(nlohmann::json{{"load", source}, {"layout", nlohmann::json::parse(layout)}});
  }

  void send(const nlohmann::json& request) {
    std::lock_guard lock(node_mutex_);
    node_->send_input(request.dump() + "\n", tracker_core::testing::InputEnds::Later);
  }

  // callDBus(service, path, interface, method, text), each made and
  // answered before the next.
  void forward_calls() {
    while (!stopping_) {
      const auto line = node_->next_line();
      if (!line) continue;
      const auto args = nlohmann::json::parse(*line, nullptr, false);
      if (!args.is_array() || args.size() != 5) continue;
      if (!std::ranges::all_of(args, [](const nlohmann::json& a) { return a.is_string(); })) continue;
      BusDouble& from = caller_ == Caller::KWin ? kwin_ : impostor_;
      const auto text = [&](std::size_t i) { return args[i].get<std::string>(); };
      GVariant* reply = g_dbus_connection_call_sync(from.connection(), text(0).c_str(), text(1).c_str(),
                                                    text(2).c_str(), text(3).c_str(),
                                                    g_variant_new("(s)", text(4).c_str()), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply != nullptr) g_variant_unref(reply);
      ++calls_made_;
    }
  }

  std::filesystem::path harness_;
  BusDouble kwin_;
  BusDouble impostor_;
  bool ready_ = false;
  std::mutex mutex_;
  std::string layout_ = "{}";
  std::map<std::string, std::string> loaded_;
  int next_id_ = 0;
  std::atomic<int> runs_{0};
  std::atomic<int> calls_made_{0};
  std::atomic<Caller> caller_{Caller::KWin};
  std::atomic<std::chrono::milliseconds> stall_{std::chrono::milliseconds(0)};
  // One Node runs every script, one request at a time.
  std::mutex node_mutex_;
  std::optional<tracker_core::testing::Child> node_;
  std::atomic<bool> stopping_{false};
  std::thread calls_;
};

class PortalDouble {
 public:
  // What the portal does with a request.
  // Junk: a file that is no picture, given as one.
  enum class Answer { Picture, Refuse, Silent, Junk };

  // Picture files go in the folder.
  explicit PortalDouble(std::filesystem::path folder) : folder_(std::move(folder)) {
    ready_ = portal_.ready() && portal_.own("org.freedesktop.portal.Desktop") &&
             portal_.own("org.freedesktop.impl.portal.PermissionStore") &&
             portal_.serve(
                 "/org/freedesktop/portal/desktop", SCREENSHOT_XML,
                 [this](const BusDouble::Call& c) { return screenshot(c); },
                 {{"version", g_variant_new_uint32(2)}}) &&
             portal_.serve("/org/freedesktop/impl/portal/PermissionStore", STORE_XML,
                           [this](const BusDouble::Call& c) { return lookup(c); });
  }

  bool ready() const { return ready_; }
  BusDouble& bus() { return portal_; }

  // The stored answer for programs outside a sandbox; none: never asked.
  void store(std::optional<std::string> permission) {
    std::lock_guard lock(mutex_);
    stored_ = std::move(permission);
  }
  std::optional<std::string> stored() {
    std::lock_guard lock(mutex_);
    return stored_;
  }
  // The person's answer where the store has none, and the picture given.
  void answer(Answer a, Picture picture = {}) {
    std::lock_guard lock(mutex_);
    answer_ = a;
    picture_ = std::move(picture);
  }
  int requests() const { return requests_; }
  // The person answers the last request at last, with the answer set now
  // (one that was left silent waits for this).
  void answer_last() {
    const auto [to, path] = last_request();
    portal_.later([this, to, path] { respond(to, path); });
  }
  // Who asked last, and the request object it waits on.
  std::pair<std::string, std::string> last_request() {
    std::lock_guard lock(mutex_);
    return {last_sender_, last_path_};
  }
  // The last picture file given.
  std::string last_file() {
    std::lock_guard lock(mutex_);
    return last_file_;
  }

 private:
  static constexpr const char* SCREENSHOT_XML =
      "<node><interface name='org.freedesktop.portal.Screenshot'>"
      "<method name='Screenshot'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
      "<arg type='o' direction='out'/></method>"
      "<property name='version' type='u' access='read'/>"
      "</interface></node>";
  static constexpr const char* STORE_XML =
      "<node><interface name='org.freedesktop.impl.portal.PermissionStore'>"
      "<method name='Lookup'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='a{sas}' direction='out'/><arg type='v' direction='out'/></method>"
      "</interface></node>";

  BusDouble::Reply lookup(const BusDouble::Call& c) {
    const gchar* table = nullptr;
    const gchar* id = nullptr;
    g_variant_get(c.parameters, "(&s&s)", &table, &id);
    std::lock_guard lock(mutex_);
    if (std::string_view(table) != "screenshot" || std::string_view(id) != "screenshot" || !stored_) {
      return BusDouble::failure("org.freedesktop.portal.Error.NotFound", "No entry");
    }
    GVariantBuilder permissions;
    g_variant_builder_init(&permissions, G_VARIANT_TYPE("a{sas}"));
    const gchar* values[] = {stored_->c_str(), nullptr};
    g_variant_builder_add(&permissions, "{s^as}", "", values);
    return BusDouble::value(g_variant_new("(a{sas}v)", &permissions, g_variant_new_byte(0)));
  }

  BusDouble::Reply screenshot(const BusDouble::Call& c) {
    ++requests_;
    GVariant* options = g_variant_get_child_value(c.parameters, 1);
    const gchar* token = nullptr;
    std::string handle_token = "t";
    if (g_variant_lookup(options, "handle_token", "&s", &token)) handle_token = token;
    g_variant_unref(options);
    std::string sender = c.sender.substr(1);
    for (char& ch : sender) {
      if (ch == '.') ch = '_';
    }
    const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + handle_token;
    const std::string to = c.sender;
    {
      std::lock_guard lock(mutex_);
      last_sender_ = to;
      last_path_ = path;
    }
    portal_.later([this, to, path] { respond(to, path); });
    return BusDouble::value(g_variant_new("(o)", path.c_str()));
  }

  // As the portal does: the stored answer holds; none yet, the person is
  // asked, and the answer is stored.
  void respond(const std::string& to, const std::string& path) {
    std::unique_lock lock(mutex_);
    Answer a = answer_;
    if (stored_ == "no") a = Answer::Refuse;
    if (stored_ == "yes" && a == Answer::Refuse) a = Answer::Picture;
    if (a == Answer::Silent) return;
    if (!stored_) stored_ = a == Answer::Picture || a == Answer::Junk ? "yes" : "no";
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    std::uint32_t response = 2;
    if (a == Answer::Picture || a == Answer::Junk) {
      const std::string file = (folder_ / ("Screenshot-" + std::to_string(requests_) + ".png")).string();
      if (a == Answer::Junk ? save_junk(file) : save_png(picture_, file)) {
        response = 0;
        last_file_ = file;
        gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
        g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(uri));
        g_free(uri);
      }
    }
    lock.unlock();
    portal_.emit(to, path, "org.freedesktop.portal.Request", "Response",
                 g_variant_new("(ua{sv})", response, &results));
  }

  static bool save_junk(const std::string& file) {
    std::ofstream out(file, std::ios::binary);
    out << "not a picture";
    return static_cast<bool>(out);
  }

  static bool save_png(const Picture& p, const std::string& file) {
    if (p.width == 0 || p.height == 0) return false;
    // The fourth byte is no alpha: the picture is opaque.
    std::vector<guint8> rgb;
    rgb.reserve(std::size_t{p.width} * p.height * 3);
    for (std::size_t i = 0; i + 3 < p.rgbx.size(); i += 4) rgb.insert(rgb.end(), {p.rgbx[i], p.rgbx[i + 1], p.rgbx[i + 2]});
    GdkPixbuf* image = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(p.width),
                                                static_cast<int>(p.height), static_cast<int>(p.width * 3), nullptr,
                                                nullptr);
    const bool saved = gdk_pixbuf_save(image, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(image);
    return saved;
  }

  std::filesystem::path folder_;
  BusDouble portal_;
  bool ready_ = false;
  std::mutex mutex_;
  std::optional<std::string> stored_;
  Answer answer_ = Answer::Picture;
  Picture picture_;
  std::atomic<int> requests_{0};
  std::string last_file_;
  std::string last_sender_, last_path_;
};

}  // namespace tracker_macos::linux_system::testing
