#pragma once
// The tray icon: its status line, quit label, tooltip and image kept in step
// with every published status, the action entries between "Quick note…" and
// "Quit", the handling of every tray and pop-up menu click, the close hint of
// the main window, and the report of refusals that have no page command to
// answer.
//
// Wiring in the shell (a few lines):
//   auto icon = shell::GtkTray::create(...);       // shell/gtk_tray.h, on the main thread
//   tray::Tray tray(shell, *icon, app);            // app may be null until loaded
//   ShellPort::refresh_tray(json) -> tray.refresh_json(json);
//   every menu click -> mac_menu::on_menu(...) and tray::on_menu(clicks, id)
//   main window's close request -> tray::close_window(shell, app.get())

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/app/actions/actions.h"
#include "apps/desktop/app/api/records.h"
#include "apps/desktop/app/menu/menu.h"
#include "apps/desktop/app/shell_port.h"
#include "tracker-core/engine_records.h"

namespace quorvane_lib::state {
struct Status;
}

namespace quorvane_lib::quick_note {
class NoteWindow;
}

namespace quorvane_lib::tray {

inline constexpr std::string_view ICON_ID = "main";
inline constexpr std::string_view PRODUCT = "Quorvane";
inline constexpr std::string_view NOT_REACHING = "Your time isn't reaching your company yet";

// What the tray reads of a status.
struct TrayStatus {
  tracker_core::Phase phase = tracker_core::Phase::NotWorking;
  std::int64_t now_ms = 0;
  std::uint32_t worked_seconds = 0;
  std::optional<std::int64_t> break_started_ms;
  std::optional<std::int64_t> break_ends_ms;
  bool break_is_lunch = false;
  bool extra_break = false;
  std::optional<std::int64_t> meeting_started_ms;
  bool sync_problem = false;  // "problemKind" of "sync" is present
  bool signed_in = false;     // an account is present
  bool needs_consent = false;
  std::int64_t free_break_left_ms = 0;
  std::optional<std::string> approved_request;  // the first approved, unused extra break
  std::optional<api::ProjectOption> current_project;
  bool project_required = false;

  friend bool operator==(const TrayStatus&, const TrayStatus&) = default;
};

TrayStatus from_status(const state::Status& status);
// The same from the status's JSON text, as the shell's tray refresh gets it.
std::expected<TrayStatus, std::string> read_status(std::string_view status_json);

// "{} min" up to 59 minutes, else "{} h {} min", or "{} h" on the hour.
std::string duration_text(std::uint64_t minutes);
// What the tracker is doing, e.g. "Working · 2 h 5 min today".
std::string status_line(const TrayStatus& status);
std::string tooltip(const TrayStatus& status);
std::string quit_label(tracker_core::Phase phase);

// The project's name, or "{} ({})" with its space and client.
std::string with_place(const api::ProjectOption& project);

// One top-level action entry: an item, or a submenu when it has children.
struct Child {
  std::string id;
  std::string label;
  std::optional<bool> tick;  // none: a plain item
  friend bool operator==(const Child&, const Child&) = default;
};
struct Entry {
  std::string id;
  std::string label;
  std::optional<std::vector<Child>> children;
  friend bool operator==(const Entry&, const Entry&) = default;
};

inline constexpr std::size_t MAX_PROJECTS = 15;

// The actions that fit the status; projects in recent-use order.
std::vector<Entry> action_entries(const TrayStatus& status, const std::vector<api::ProjectOption>& projects);

// The fixed menu: status line, separator, "open", "note", separator, "quit".
menu::Menu fixed_menu();
// The entries as menu items, closed by one separator (none for no entries).
menu::Menu action_items(const std::vector<Entry>& entries);

// What the tray needs of the system's icon; the GTK implementation is
// shell/gtk_tray.h's. Every method may be called from any thread except
// show_actions and restore_ticks, which run on the main thread.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual void set_status_text(const std::string& text) = 0;
  virtual void set_quit_text(const std::string& text) = 0;
  virtual std::expected<void, std::string> set_tooltip(const std::string& text) = 0;
  virtual std::expected<void, std::string> set_image(tracker_core::Phase phase) = 0;
  // Replaces the action items (after "Quick note…") with these; on a failure
  // the old ones are gone and nothing new is shown.
  virtual std::expected<void, std::string> show_actions(const menu::Menu& items) = 0;
  // Puts every check item back to the tick it was created with.
  virtual void restore_ticks() = 0;
};

// The one tray of the process.
class Tray {
 public:
  Tray(ShellPort& shell, TrayIcon& icon, std::shared_ptr<state::AppState> app);
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // From any thread, after every publish. The action items are rebuilt on
  // the main thread, and only when they changed.
  void refresh(const TrayStatus& status);
  // A status text that does not read is logged and ignored.
  void refresh_json(std::string_view status_json);
  // After a project click: the menu's check marks back to the state built.
  void restore_ticks();

  // Runs on the main thread (posted by refresh).
  void rebuild_actions(std::vector<Entry> entries);

 private:
  ShellPort& shell_;
  TrayIcon& icon_;
  std::shared_ptr<state::AppState> app_;
  // Each setter on the icon wakes the main thread: what is already shown
  // is not sent again (the status line changes once a minute at most).
  std::mutex texts_mutex_;
  std::string shown_status_;
  std::string shown_quit_;
  std::mutex tooltip_mutex_;
  std::string shown_tooltip_;
  std::mutex image_mutex_;
  std::optional<tracker_core::Phase> shown_phase_;
  std::mutex actions_mutex_;
  std::optional<std::vector<Entry>> shown_actions_;
};

// What a menu click may reach besides the state.
struct Clicks {
  ShellPort& shell;
  quick_note::NoteWindow& note;
  std::shared_ptr<state::AppState> app;  // null before the set-up step
  actions::QuitTasks quit_tasks;
  Tray* tray = nullptr;
  // Opens a page of the web dashboard ("timesheet", "notes", "help") in the
  // browser; its refusal is reported. Missing: nothing happens.
  std::function<actions::Result(std::string_view page)> open_website;
};

// Handles the ids of the tray and pop-up menus; every other id is ignored.
void on_menu(const Clicks& clicks, std::string_view id);

// Logs the message, shows the main window and sends "action-error".
void report(ShellPort& shell, std::string_view message);

// The main window was asked to close: the first time the page shows the
// hint instead; afterwards it hides. While no panel shows the tray icon it
// is minimised.
void close_window(ShellPort& shell, state::AppState* app);
// The close hint was seen: stores "closeHintSeen".
void hint_seen(state::AppState& app);
// The person's answer to the close hint.
void keep_by_clock(ShellPort& shell, state::AppState* app, bool keep);

}  // namespace quorvane_lib::tray
