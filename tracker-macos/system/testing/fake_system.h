#pragma once
// A MacSystem for tests: every answer is a public field or a helper that
// scripts it, and every call except the clocks is written to a journal, so a
// test can say what the machine looks like and then check what was asked.
//
// Time moves only when told to (or when wait_input reaches its deadline or
// the next scripted event), so nothing sleeps. Accessibility reads can be
// made to cost time (ax_read_ns) to exercise time limits.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tracker-macos/mac_system.h"

namespace tracker_macos::fake {

struct FakeProcess {
  Pid pid = 0;
  std::optional<ProcessInfo> info;  // none: the details cannot be read
  std::optional<std::string> path;
  std::optional<CpuTimes> cpu;
};

struct FakeDisplay {
  DisplayId id = 0;
  PointRect bounds;
  std::optional<Picture> picture;  // none: the capture does not answer in time
  bool shareable = true;           // offered for capture
};

struct FakeAudioProcess {
  AudioObject id = 0;
  std::optional<std::uint32_t> output;  // none: the property cannot be read
  std::optional<std::uint32_t> input;
  std::optional<std::string> bundle_id;
};

// One accessibility element: a bag of attributes. Build trees with child().
class FakeAxNode final : public AxObject {
 public:
  std::map<std::string, AxValue, std::less<>> attributes;

  FakeAxNode& set(std::string name, AxValue value);
  FakeAxNode& role(std::string role) { return set("AXRole", std::move(role)); }
  // Appends a new child with that role to "AXChildren" and returns it.
  std::shared_ptr<FakeAxNode> child(std::string role);
  // Appends a new window with that title to "AXWindows" and returns it.
  std::shared_ptr<FakeAxNode> window(std::string title);

 private:
  std::shared_ptr<FakeAxNode> append(std::string_view list, std::string role);
};

class FakeMacSystem final : public MacSystem {
 public:
  FakeMacSystem();
  ~FakeMacSystem() override;

  // ---- Scripting helpers
  void set_wall_ms(std::int64_t ms) { wall_ms_.store(ms); }
  void set_mono_ns(std::int64_t ns) { mono_ns_.store(ns); }
  // Moves both clocks forward.
  void advance_ms(std::int64_t ms);

  // A process with a start instant in epoch ms; returns it for more detail.
  FakeProcess& add_process(Pid pid, std::optional<std::string> path, Pid parent = 1, std::int64_t start_ms = 0);
  void end_process(Pid pid);
  FakeProcess* process(Pid pid);
  // Adds CPU time (in timebase units) to a process.
  void add_cpu(Pid pid, std::uint64_t user, std::uint64_t system = 0);

  // A running application on the given pid (which may equal a process's).
  void add_app(Pid pid, RunningApp app) { apps[pid] = std::move(app); }

  // A window behind those added before (the list runs front to back).
  WindowInfo& add_window(Pid owner, PointRect bounds, double layer = 0, std::optional<std::string> title = {},
                         double alpha = 1);
  FakeDisplay& add_display(DisplayId id, PointRect bounds);
  // A picture of one colour.
  static Picture solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b);

  FakeAudioProcess& add_audio(std::optional<std::string> bundle_id, bool playing, bool recording);

  // The application element of a pid, created on first use.
  std::shared_ptr<FakeAxNode> ax_app(Pid pid);

  // Tap events arrive at a monotonic instant; they are delivered only while
  // a tap exists and is enabled, and are lost otherwise. The system's idle
  // clocks see each of them, delivered or not. A notice that the system
  // disabled the tap (types 0xFFFFFFFE, 0xFFFFFFFF) disables it and is
  // delivered while a tap exists.
  void post_input(InputEvent event, std::int64_t at_mono_ns);
  // Input that one idle clock saw at a monotonic instant but no tap ever
  // delivers (secure text entry, a tap that died quietly).
  void saw_input(EventSourceState state, std::int64_t at_mono_ns);
  // While on, wait_input with no scripted input left blocks until input is
  // posted or a wake comes, instead of running the clock to the deadline:
  // for driving an input thread from another thread without spinning.
  void hold_idle_waits(bool on);
  // Blocks until a wait_input caller is held with nothing left to deliver.
  void wait_until_held();

  // Calls the change handlers of the live streams on that folder.
  void change_folder(const std::string& path);
  std::size_t streams_on(const std::string& path) const;

  void announce_power_off();
  // Asks the installed quit answer; none without one.
  std::optional<bool> ask_to_quit();

  // The calls made, oldest first; cleared by the test when it likes.
  std::vector<std::string> journal() const;
  void clear_journal();

  // ---- Answers
  int thread_class_error = 0;
  std::vector<ThreadClass> thread_classes;
  std::vector<std::string> activities;  // reasons of begun activities

  std::map<Permission, bool> allowed;
  std::set<Permission> unreadable;  // permissions whose reading does not answer
  std::vector<Permission> requested;
  std::vector<Permission> turned_on;
  std::optional<std::string> turn_on_refusal;  // set: turning on fails with it
  std::map<Permission, PermissionSetup> setups;  // what each still needs (none when not set)

  std::vector<std::string> thread_names;

  // The seconds since input before any input was posted or seen.
  double idle_combined_s = 0;
  double idle_hid_s = 0;
  bool secure_input = false;
  bool tap_sees_all = true;
  // The idle clocks end a wait that watches them at the first input they
  // see after it began.
  bool clock_tells = false;
  std::atomic<int> input_waits{0};  // calls of wait_input
  bool tap_refused = false;
  bool tap_exists = false;
  bool tap_on = false;
  std::uint64_t tap_mask = 0;

  std::optional<Pid> front;
  std::map<Pid, RunningApp> apps;
  std::vector<Pid> activated;
  bool urls_open = true;
  std::vector<std::string> opened_urls;
  std::function<void()> power_off_handler;
  QuitHook quit_hook = QuitHook::Installed;
  std::function<bool()> quit_handler;
  bool main_thread = true;
  std::vector<NativeWindow> hidden_windows;
  std::vector<NativeWindow> raised_windows;

  std::map<Pid, std::shared_ptr<FakeAxNode>> ax_apps;
  bool ax_unanswered = false;  // the accessibility bus doesn't answer: no program is found on it
  std::vector<std::pair<const AxObject*, double>> ax_timeouts;
  std::int64_t ax_read_ns = 0;  // each attribute read moves the clocks by this
  std::set<std::string, std::less<>> ax_late;  // attributes whose reads run out of time
  std::uint64_t ax_reads = 0;

  std::optional<std::vector<WindowInfo>> windows = std::vector<WindowInfo>{};
  bool overview = false;  // the desktop shows its overview (with no window list)
  std::vector<FakeDisplay> displays;
  bool display_list_fails = false;
  bool main_asleep = false;
  std::optional<SessionInfo> session = SessionInfo{SessionKey::Missing, SessionKey::True};
  SessionEnding ending = SessionEnding::Unknown;
  bool shareable_answers = true;
  // Runs as each display is captured: the screen may change meanwhile.
  std::function<void(DisplayId)> on_capture;
  // Runs as a pause begins, before the clock moves on by it.
  std::function<void(std::int64_t ns)> on_pause;

  std::vector<FakeProcess> processes;  // in the system's order
  std::vector<Pid> extra_pids;         // listed but without any readable detail
  std::optional<Timebase> time_base = Timebase{1, 1};

  std::optional<std::vector<FakeAudioProcess>> audio = std::vector<FakeAudioProcess>{};

  std::set<std::string> directories;
  bool streams_refused = false;

  LoginItemStatus login_status = LoginItemStatus::NotRegistered;
  std::optional<std::string> login_error;  // the next register or unregister fails with it
  int login_registrations = 0;
  int login_removals = 0;
  int login_settings_opened = 0;

  std::optional<std::string> computer = std::string("Test Mac");
  std::map<std::string, std::string, std::less<>> environment;
  std::optional<std::string> executable = std::string("/Applications/Quorvane.app/Contents/MacOS/quorvane");

  // ---- MacSystem
  std::int64_t wall_ms() override { return wall_ms_.load(); }
  std::int64_t mono_ns() override { return mono_ns_.load(); }
  // Nothing sleeps: the clock moves on by the pause.
  void pause_ns(std::int64_t ns) override;
  int set_thread_class(ThreadClass cls) override;
  void name_thread(std::string_view name) override;
  std::unique_ptr<Handle> begin_activity(std::string_view reason) override;
  bool on_main_thread() override;

  bool permission_allowed(Permission permission) override;
  std::optional<bool> permission_reading(Permission permission) override;
  void request_permission(Permission permission) override;
  std::expected<void, std::string> turn_on_permission(Permission permission) override;
  PermissionSetup permission_setup(Permission permission) override;

  double seconds_since_input(EventSourceState state) override;
  bool secure_input_on() override;
  bool tap_sees_all_input() override;
  bool create_tap(std::uint64_t event_mask) override;
  void remove_tap() override;
  bool tap_enabled() override;
  void enable_tap() override;
  bool idle_clock_tells() override;
  InputWait wait_input(std::int64_t until_mono_ns, ClockWatch watch) override;
  void wake_input() override;

  std::optional<Pid> front_pid() override;
  std::optional<RunningApp> running_app(Pid pid) override;
  void activate_app(Pid pid) override;
  bool open_url(std::string_view url) override;
  void on_power_off(std::function<void()> handler) override;
  QuitHook answer_quit_requests(std::function<bool()> handler) override;
  void hide_window(NativeWindow window) override;
  void raise_window_quietly(NativeWindow window) override;

  AxValue ax_application(Pid pid) override;
  void ax_set_timeout(const AxElement& element, double seconds) override;
  AxValue ax_attribute(const AxElement& element, std::string_view name) override;
  bool ax_same(const AxElement& a, const AxElement& b) override;

  std::optional<std::vector<WindowInfo>> on_screen_windows() override;
  bool showing_overview() override { return overview; }
  std::optional<std::vector<DisplayId>> active_displays(std::size_t most) override;
  PointRect display_bounds(DisplayId display) override;
  bool main_display_asleep() override;
  std::optional<SessionInfo> current_session() override;
  SessionEnding session_ending() override;

  std::optional<std::vector<CaptureDisplay>> shareable_displays(std::chrono::milliseconds wait) override;
  std::optional<Picture> capture_display(const CaptureDisplay& display, std::uint32_t width, std::uint32_t height,
                                         std::chrono::milliseconds wait) override;

  std::vector<Pid> all_pids() override;
  std::optional<ProcessInfo> process_info(Pid pid) override;
  std::optional<std::string> process_path(Pid pid) override;
  std::optional<CpuTimes> process_cpu(Pid pid) override;
  std::optional<Timebase> timebase() override;

  std::optional<std::vector<AudioObject>> audio_processes() override;
  std::optional<std::uint32_t> audio_running(AudioObject process, AudioRunning direction) override;
  std::optional<std::string> audio_bundle_id(AudioObject process) override;

  bool is_directory(const std::string& path) override;
  std::unique_ptr<Handle> watch_folder(const std::string& path, std::chrono::milliseconds latency,
                                       std::function<void()> on_change) override;

  LoginItemStatus login_item_status() override;
  std::expected<void, std::string> register_login_item() override;
  std::expected<void, std::string> unregister_login_item() override;
  void open_login_items_settings() override;

  std::optional<std::string> computer_name() override;

  std::optional<std::string> env(std::string_view name) override;
  std::optional<std::string> executable_path() override;

 private:
  struct Stream {
    std::string path;
    std::function<void()> on_change;
  };
  struct Posted {
    InputEvent event;
    std::int64_t at_ns = 0;
  };

  void note(std::string call);
  const FakeProcess* find(Pid pid) const;
  const FakeAudioProcess* find_audio(AudioObject id) const;

  std::atomic<std::int64_t> wall_ms_{1'700'000'000'000};
  std::atomic<std::int64_t> mono_ns_{1'000'000'000'000};

  mutable std::mutex mutex_;  // the journal, the input queue, the idle clocks and the streams
  std::condition_variable input_changed_;
  std::vector<std::string> journal_;
  std::deque<Posted> input_;
  std::set<std::int64_t> combined_inputs_;  // instants the idle clocks saw input
  std::set<std::int64_t> hid_inputs_;
  bool woken_ = false;
  bool hold_idle_ = false;
  bool held_ = false;
  std::vector<std::weak_ptr<Stream>> streams_;  // each owned by the handle given out
};

}  // namespace tracker_macos::fake
