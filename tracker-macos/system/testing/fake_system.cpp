#include "tracker-macos/system/testing/fake_system.h"

#include <algorithm>
#include <utility>

#include "tracker-core/checked.h"

namespace tracker_macos::fake {
namespace {

class Held final : public Handle {
 public:
  explicit Held(std::shared_ptr<void> keep) : keep_(std::move(keep)) {}

 private:
  std::shared_ptr<void> keep_;
};

// The first of the two notices that the system disabled a tap.
constexpr std::uint32_t TAP_DISABLED_BY_TIMEOUT = 0xFFFFFFFE;

const char* permission_text(Permission p) {
  switch (p) {
    case Permission::InputMonitoring: return "input_monitoring";
    case Permission::Accessibility: return "accessibility";
    case Permission::ScreenRecording: return "screen_recording";
  }
  return "?";
}

}  // namespace

FakeAxNode& FakeAxNode::set(std::string name, AxValue value) {
  attributes.insert_or_assign(std::move(name), std::move(value));
  return *this;
}

std::shared_ptr<FakeAxNode> FakeAxNode::append(std::string_view list, std::string role) {
  auto node = std::make_shared<FakeAxNode>();
  node->role(std::move(role));
  auto it = attributes.find(list);
  if (it == attributes.end() || !std::holds_alternative<std::vector<AxElement>>(it->second)) {
    it = attributes.insert_or_assign(std::string(list), std::vector<AxElement>{}).first;
  }
  std::get<std::vector<AxElement>>(it->second).push_back(node);
  return node;
}

std::shared_ptr<FakeAxNode> FakeAxNode::child(std::string role) { return append("AXChildren", std::move(role)); }

std::shared_ptr<FakeAxNode> FakeAxNode::window(std::string title) {
  auto node = append("AXWindows", "AXWindow");
  node->set("AXTitle", std::move(title));
  return node;
}

FakeMacSystem::FakeMacSystem() {
  allowed = {{Permission::InputMonitoring, true},
             {Permission::Accessibility, true},
             {Permission::ScreenRecording, true}};
}

FakeMacSystem::~FakeMacSystem() = default;

void FakeMacSystem::pause_ns(std::int64_t ns) {
  note("pause_ns");
  if (on_pause) on_pause(ns);
  if (ns <= 0) return;
  mono_ns_.fetch_add(ns);
  wall_ms_.fetch_add(ns / 1'000'000);
}

void FakeMacSystem::advance_ms(std::int64_t ms) {
  wall_ms_.fetch_add(ms);
  mono_ns_.fetch_add(tracker_core::checked::sat_mul<std::int64_t>(ms, 1'000'000));
}

FakeProcess& FakeMacSystem::add_process(Pid pid, std::optional<std::string> path, Pid parent, std::int64_t start_ms) {
  end_process(pid);
  FakeProcess p;
  p.pid = pid;
  p.info = ProcessInfo{tracker_core::checked::floor_div(start_ms, 1000),
                       tracker_core::checked::floor_mod(start_ms, 1000) * 1000, parent};
  p.path = std::move(path);
  p.cpu = CpuTimes{};
  processes.push_back(std::move(p));
  return processes.back();
}

void FakeMacSystem::end_process(Pid pid) {
  std::erase_if(processes, [pid](const FakeProcess& p) { return p.pid == pid; });
}

FakeProcess* FakeMacSystem::process(Pid pid) {
  auto it = std::ranges::find(processes, pid, &FakeProcess::pid);
  return it == processes.end() ? nullptr : &*it;
}

const FakeProcess* FakeMacSystem::find(Pid pid) const {
  auto it = std::ranges::find(processes, pid, &FakeProcess::pid);
  return it == processes.end() ? nullptr : &*it;
}

void FakeMacSystem::add_cpu(Pid pid, std::uint64_t user, std::uint64_t system) {
  FakeProcess* p = process(pid);
  if (p == nullptr) return;
  if (!p->cpu) p->cpu = CpuTimes{};
  p->cpu->user += user;
  p->cpu->system += system;
}

WindowInfo& FakeMacSystem::add_window(Pid owner, PointRect bounds, double layer, std::optional<std::string> title,
                                      double alpha) {
  if (!windows) windows.emplace();
  windows->push_back(WindowInfo{static_cast<double>(owner), bounds, std::move(title), layer, alpha});
  return windows->back();
}

FakeDisplay& FakeMacSystem::add_display(DisplayId id, PointRect bounds) {
  displays.push_back(FakeDisplay{id, bounds, std::nullopt, true});
  return displays.back();
}

Picture FakeMacSystem::solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                             std::uint8_t b) {
  Picture p{width, height, {}};
  p.rgbx.reserve(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    p.rgbx.insert(p.rgbx.end(), {r, g, b, 0xFF});
  }
  return p;
}

FakeAudioProcess& FakeMacSystem::add_audio(std::optional<std::string> bundle_id, bool playing, bool recording) {
  if (!audio) audio.emplace();
  const auto id = static_cast<AudioObject>(100 + audio->size());
  audio->push_back(FakeAudioProcess{id, playing ? 1u : 0u, recording ? 1u : 0u, std::move(bundle_id)});
  return audio->back();
}

std::shared_ptr<FakeAxNode> FakeMacSystem::ax_app(Pid pid) {
  auto& node = ax_apps[pid];
  if (!node) {
    node = std::make_shared<FakeAxNode>();
    node->role("AXApplication");
  }
  return node;
}

void FakeMacSystem::post_input(InputEvent event, std::int64_t at_mono_ns) {
  {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find_if(input_, [at_mono_ns](const Posted& p) { return p.at_ns > at_mono_ns; });
    input_.insert(it, Posted{event, at_mono_ns});
    if (event.type < TAP_DISABLED_BY_TIMEOUT) {
      combined_inputs_.insert(at_mono_ns);
      hid_inputs_.insert(at_mono_ns);
    }
  }
  input_changed_.notify_all();
}

void FakeMacSystem::saw_input(EventSourceState state, std::int64_t at_mono_ns) {
  std::lock_guard lock(mutex_);
  (state == EventSourceState::HidSystem ? hid_inputs_ : combined_inputs_).insert(at_mono_ns);
}

void FakeMacSystem::hold_idle_waits(bool on) {
  {
    std::lock_guard lock(mutex_);
    hold_idle_ = on;
  }
  input_changed_.notify_all();
}

void FakeMacSystem::wait_until_held() {
  std::unique_lock lock(mutex_);
  input_changed_.wait(lock, [this] { return held_ && input_.empty() && !woken_; });
}

void FakeMacSystem::change_folder(const std::string& path) {
  std::vector<std::shared_ptr<Stream>> live;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : streams_) {
      if (auto s = weak.lock(); s && s->path == path) live.push_back(std::move(s));
    }
  }
  for (const auto& s : live) s->on_change();
}

std::size_t FakeMacSystem::streams_on(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(streams_, [&path](const auto& weak) {
    auto s = weak.lock();
    return s && s->path == path;
  }));
}

void FakeMacSystem::announce_power_off() {
  if (power_off_handler) power_off_handler();
}

std::optional<bool> FakeMacSystem::ask_to_quit() {
  if (!quit_handler) return std::nullopt;
  return quit_handler();
}

std::vector<std::string> FakeMacSystem::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

void FakeMacSystem::clear_journal() {
  std::lock_guard lock(mutex_);
  journal_.clear();
}

void FakeMacSystem::note(std::string call) {
  std::lock_guard lock(mutex_);
  journal_.push_back(std::move(call));
}

// ---- Clocks, threads and process activity

void FakeMacSystem::name_thread(std::string_view name) {
  note("name_thread");
  std::lock_guard lock(mutex_);
  thread_names.emplace_back(name);
}

int FakeMacSystem::set_thread_class(ThreadClass cls) {
  note("set_thread_class");
  thread_classes.push_back(cls);
  return thread_class_error;
}

std::unique_ptr<Handle> FakeMacSystem::begin_activity(std::string_view reason) {
  note("begin_activity");
  activities.emplace_back(reason);
  return std::make_unique<Held>(nullptr);
}

bool FakeMacSystem::on_main_thread() {
  note("on_main_thread");
  return main_thread;
}

// ---- Permissions

bool FakeMacSystem::permission_allowed(Permission permission) {
  note(std::string("permission_allowed ") + permission_text(permission));
  auto it = allowed.find(permission);
  return it != allowed.end() && it->second;
}

std::optional<bool> FakeMacSystem::permission_reading(Permission permission) {
  if (unreadable.contains(permission)) {
    note(std::string("permission_reading ") + permission_text(permission));
    return std::nullopt;
  }
  return permission_allowed(permission);
}

void FakeMacSystem::request_permission(Permission permission) {
  note(std::string("request_permission ") + permission_text(permission));
  requested.push_back(permission);
}

std::expected<void, std::string> FakeMacSystem::turn_on_permission(Permission permission) {
  note(std::string("turn_on_permission ") + permission_text(permission));
  if (turn_on_refusal) return std::unexpected(*turn_on_refusal);
  turned_on.push_back(permission);
  allowed[permission] = true;
  return {};
}

PermissionSetup FakeMacSystem::permission_setup(Permission permission) {
  const auto it = setups.find(permission);
  return it != setups.end() ? it->second : PermissionSetup::None;
}

// ---- Input events and idle clocks

double FakeMacSystem::seconds_since_input(EventSourceState state) {
  const bool hid = state == EventSourceState::HidSystem;
  note(hid ? "seconds_since_input hid" : "seconds_since_input");
  std::lock_guard lock(mutex_);
  const auto& seen = hid ? hid_inputs_ : combined_inputs_;
  const std::int64_t now = mono_ns_.load();
  auto it = seen.upper_bound(now);
  if (it == seen.begin()) return hid ? idle_hid_s : idle_combined_s;
  return static_cast<double>(now - *std::prev(it)) / 1e9;
}

bool FakeMacSystem::secure_input_on() {
  note("secure_input_on");
  return secure_input;
}

bool FakeMacSystem::tap_sees_all_input() {
  note("tap_sees_all_input");
  return tap_sees_all;
}

bool FakeMacSystem::create_tap(std::uint64_t event_mask) {
  note("create_tap");
  if (tap_refused) return false;
  tap_exists = true;
  tap_on = true;
  tap_mask = event_mask;
  return true;
}

void FakeMacSystem::remove_tap() {
  note("remove_tap");
  tap_exists = false;
  tap_on = false;
}

bool FakeMacSystem::tap_enabled() {
  note("tap_enabled");
  return tap_exists && tap_on;
}

void FakeMacSystem::enable_tap() {
  note("enable_tap");
  if (tap_exists) tap_on = true;
}

bool FakeMacSystem::idle_clock_tells() { return clock_tells; }

InputWait FakeMacSystem::wait_input(std::int64_t until_mono_ns, ClockWatch watch) {
  input_waits.fetch_add(1);
  std::unique_lock lock(mutex_);
  if (hold_idle_ && input_.empty() && !woken_) {
    held_ = true;
    input_changed_.notify_all();
    input_changed_.wait(lock, [this] { return !input_.empty() || woken_ || !hold_idle_; });
    held_ = false;
  }
  if (woken_) {
    woken_ = false;
    return InputWait{InputWait::Kind::Woken, {}};
  }
  std::optional<std::int64_t> told;
  if (watch == ClockWatch::On && clock_tells) {
    for (const auto* seen : {&combined_inputs_, &hid_inputs_}) {
      const auto it = seen->upper_bound(mono_ns_.load());
      if (it != seen->end() && *it <= until_mono_ns && (!told || *it < *told)) told = *it;
    }
  }
  while (!input_.empty() && input_.front().at_ns <= until_mono_ns && (!told || input_.front().at_ns <= *told)) {
    const Posted next = input_.front();
    input_.pop_front();
    if (next.at_ns > mono_ns_.load()) mono_ns_.store(next.at_ns);
    if (next.event.type >= TAP_DISABLED_BY_TIMEOUT && tap_exists) {
      tap_on = false;
      return InputWait{InputWait::Kind::Event, next.event};
    }
    if (tap_exists && tap_on) return InputWait{InputWait::Kind::Event, next.event};
  }
  if (told) {
    if (*told > mono_ns_.load()) mono_ns_.store(*told);
    return InputWait{InputWait::Kind::ClockInput, {}};
  }
  if (until_mono_ns > mono_ns_.load()) mono_ns_.store(until_mono_ns);
  return InputWait{InputWait::Kind::TimedOut, {}};
}

void FakeMacSystem::wake_input() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  input_changed_.notify_all();
}

// ---- Workspace and running programs

std::optional<Pid> FakeMacSystem::front_pid() {
  note("front_pid");
  return front;
}

std::optional<RunningApp> FakeMacSystem::running_app(Pid pid) {
  note("running_app");
  auto it = apps.find(pid);
  if (it == apps.end()) return std::nullopt;
  return it->second;
}

void FakeMacSystem::activate_app(Pid pid) {
  note("activate_app");
  activated.push_back(pid);
}

bool FakeMacSystem::open_url(std::string_view url) {
  note("open_url");
  if (!urls_open) return false;
  opened_urls.emplace_back(url);
  return true;
}

void FakeMacSystem::on_power_off(std::function<void()> handler) {
  note("on_power_off");
  power_off_handler = std::move(handler);
}

QuitHook FakeMacSystem::answer_quit_requests(std::function<bool()> handler) {
  note("answer_quit_requests");
  if (quit_hook == QuitHook::Installed) quit_handler = std::move(handler);
  return quit_hook;
}

void FakeMacSystem::hide_window(NativeWindow window) {
  note("hide_window");
  hidden_windows.push_back(window);
}

void FakeMacSystem::raise_window_quietly(NativeWindow window) {
  note("raise_window_quietly");
  raised_windows.push_back(window);
}

// ---- Accessibility

AxValue FakeMacSystem::ax_application(Pid pid) {
  note("ax_application");
  if (ax_unanswered) return AxAbsent{.late = true};
  auto it = ax_apps.find(pid);
  if (it == ax_apps.end()) return AxAbsent{};
  return AxElement(it->second);
}

void FakeMacSystem::ax_set_timeout(const AxElement& element, double seconds) {
  note("ax_set_timeout");
  ax_timeouts.emplace_back(element.get(), seconds);
}

AxValue FakeMacSystem::ax_attribute(const AxElement& element, std::string_view attribute) {
  // Not journalled: searches make thousands of reads; ax_reads counts them.
  ++ax_reads;
  if (ax_read_ns != 0) mono_ns_.fetch_add(ax_read_ns);
  if (ax_late.contains(attribute)) return AxAbsent{.late = true};
  const auto* node = dynamic_cast<const FakeAxNode*>(element.get());
  if (node == nullptr) return AxAbsent{};
  auto it = node->attributes.find(attribute);
  if (it == node->attributes.end()) return AxAbsent{};
  return it->second;
}

bool FakeMacSystem::ax_same(const AxElement& a, const AxElement& b) { return a && a == b; }

// ---- Windows, displays and the session

std::optional<std::vector<WindowInfo>> FakeMacSystem::on_screen_windows() {
  note("on_screen_windows");
  return windows;
}

std::optional<std::vector<DisplayId>> FakeMacSystem::active_displays(std::size_t most) {
  note("active_displays");
  if (display_list_fails) return std::nullopt;
  std::vector<DisplayId> ids;
  for (const FakeDisplay& d : displays) {
    if (ids.size() == most) break;
    ids.push_back(d.id);
  }
  return ids;
}

PointRect FakeMacSystem::display_bounds(DisplayId display) {
  note("display_bounds");
  auto it = std::ranges::find(displays, display, &FakeDisplay::id);
  return it == displays.end() ? PointRect{} : it->bounds;
}

bool FakeMacSystem::main_display_asleep() {
  note("main_display_asleep");
  return main_asleep;
}

std::optional<SessionInfo> FakeMacSystem::current_session() {
  note("current_session");
  return session;
}

SessionEnding FakeMacSystem::session_ending() {
  note("session_ending");
  return ending;
}

// ---- Screen capture

std::optional<std::vector<CaptureDisplay>> FakeMacSystem::shareable_displays(std::chrono::milliseconds) {
  note("shareable_displays");
  if (!shareable_answers) return std::nullopt;
  std::vector<CaptureDisplay> out;
  for (const FakeDisplay& d : displays) {
    if (d.shareable) out.push_back(CaptureDisplay{d.id, d.bounds});
  }
  return out;
}

std::optional<Picture> FakeMacSystem::capture_display(const CaptureDisplay& display, std::uint32_t width,
                                                      std::uint32_t height, std::chrono::milliseconds) {
  note("capture_display");
  if (on_capture) on_capture(display.id);
  auto it = std::ranges::find(displays, display.id, &FakeDisplay::id);
  if (it == displays.end() || !it->picture) return std::nullopt;
  // The system scales to the size asked for; the fake only checks it.
  if (it->picture->width != width || it->picture->height != height) return std::nullopt;
  return it->picture;
}

// ---- Processes

std::vector<Pid> FakeMacSystem::all_pids() {
  note("all_pids");
  std::vector<Pid> pids;
  pids.reserve(processes.size() + extra_pids.size());
  for (const FakeProcess& p : processes) pids.push_back(p.pid);
  pids.insert(pids.end(), extra_pids.begin(), extra_pids.end());
  return pids;
}

std::optional<ProcessInfo> FakeMacSystem::process_info(Pid pid) {
  note("process_info");
  const FakeProcess* p = find(pid);
  return p ? p->info : std::nullopt;
}

std::optional<std::string> FakeMacSystem::process_path(Pid pid) {
  note("process_path");
  const FakeProcess* p = find(pid);
  return p ? p->path : std::nullopt;
}

std::optional<CpuTimes> FakeMacSystem::process_cpu(Pid pid) {
  note("process_cpu");
  const FakeProcess* p = find(pid);
  return p ? p->cpu : std::nullopt;
}

std::optional<Timebase> FakeMacSystem::timebase() {
  note("timebase");
  return time_base;
}

// ---- Audio

const FakeAudioProcess* FakeMacSystem::find_audio(AudioObject id) const {
  if (!audio) return nullptr;
  auto it = std::ranges::find(*audio, id, &FakeAudioProcess::id);
  return it == audio->end() ? nullptr : &*it;
}

std::optional<std::vector<AudioObject>> FakeMacSystem::audio_processes() {
  note("audio_processes");
  if (!audio) return std::nullopt;
  std::vector<AudioObject> ids;
  for (const FakeAudioProcess& a : *audio) ids.push_back(a.id);
  return ids;
}

std::optional<std::uint32_t> FakeMacSystem::audio_running(AudioObject process, AudioRunning direction) {
  note(direction == AudioRunning::Output ? "audio_running output" : "audio_running input");
  const FakeAudioProcess* a = find_audio(process);
  if (a == nullptr) return std::nullopt;
  return direction == AudioRunning::Output ? a->output : a->input;
}

std::optional<std::string> FakeMacSystem::audio_bundle_id(AudioObject process) {
  note("audio_bundle_id");
  const FakeAudioProcess* a = find_audio(process);
  return a ? a->bundle_id : std::nullopt;
}

// ---- Folder events

bool FakeMacSystem::is_directory(const std::string& path) {
  note("is_directory");
  return directories.contains(path);
}

std::unique_ptr<Handle> FakeMacSystem::watch_folder(const std::string& path, std::chrono::milliseconds,
                                                    std::function<void()> on_change) {
  note("watch_folder");
  if (streams_refused || !directories.contains(path)) return nullptr;
  auto stream = std::make_shared<Stream>(Stream{path, std::move(on_change)});
  {
    std::lock_guard lock(mutex_);
    std::erase_if(streams_, [](const auto& weak) { return weak.expired(); });
    streams_.push_back(stream);
  }
  return std::make_unique<Held>(std::move(stream));
}

// ---- Login item

LoginItemStatus FakeMacSystem::login_item_status() {
  note("login_item_status");
  return login_status;
}

std::expected<void, std::string> FakeMacSystem::register_login_item() {
  note("register_login_item");
  if (login_error) return std::unexpected(*std::exchange(login_error, std::nullopt));
  ++login_registrations;
  login_status = LoginItemStatus::Enabled;
  return {};
}

std::expected<void, std::string> FakeMacSystem::unregister_login_item() {
  note("unregister_login_item");
  if (login_error) return std::unexpected(*std::exchange(login_error, std::nullopt));
  ++login_removals;
  login_status = LoginItemStatus::NotRegistered;
  return {};
}

void FakeMacSystem::open_login_items_settings() {
  note("open_login_items_settings");
  ++login_settings_opened;
}

// ---- Computer name

std::optional<std::string> FakeMacSystem::computer_name() {
  note("computer_name");
  return computer;
}

// ---- Environment

std::optional<std::string> FakeMacSystem::env(std::string_view variable) {
  note("env");
  auto it = environment.find(variable);
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> FakeMacSystem::executable_path() {
  note("executable_path");
  return executable;
}

}  // namespace tracker_macos::fake
