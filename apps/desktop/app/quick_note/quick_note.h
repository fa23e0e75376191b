#pragma once
// Quick notes to the company from the note window: saving a note with its
// pictures, keeping or dropping the draft of an unfinished one, the page's
// set-up question and the note hot key. The window itself is window.h's.
//
// The operations serve the page commands. None holds a lock of the state
// while pictures are decoded or the status is published, so save may run on
// any thread; run from a task, a note with large pictures keeps the main
// thread free.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/app/shell_port.h"
#include "tracker-core/json_fwd.h"

namespace quorvane_lib::state {
class AppState;
}

namespace quorvane_lib::quick_note {

namespace json = tracker_core::json;

class NoteWindow;

// Success, or the failure's text for the page, unchanged.
using Result = std::expected<void, std::string>;

inline constexpr std::size_t MAX_PICTURES = 5;
// Bytes of one decoded picture.
inline constexpr std::size_t MAX_PICTURE_BYTES = 26'214'400;
inline constexpr std::string_view NOTE_KEY = "Ctrl+Alt+N";

inline constexpr std::string_view SIGN_IN_FIRST = "Sign in to Quorvane to save notes.";
inline constexpr std::string_view WRITE_SOMETHING = "Write something first";
inline constexpr std::string_view SAVE_FAILED = "Couldn't save the note on this PC: ";
inline constexpr std::string_view DRAFT_FAILED = "Couldn't keep the draft on this PC: ";
inline constexpr std::string_view KEY_TAKEN = "Another app already uses Ctrl+Alt+N.";
// The place's id from the server is no UUID, so the note would reach the
// service without it.
inline constexpr std::string_view PROJECT_NOT_SENT =
    "This project can't take notes: the server gave it an id Quorvane can't send. Save the note in your notes, or "
    "pick another project.";
inline constexpr std::string_view TASK_NOT_SENT =
    "This task can't take notes: the server gave it an id Quorvane can't send. Save the note in your notes, or pick "
    "another task.";

// A picture pasted or dropped into the note: its file name as the page knows
// it and its bytes in standard Base64.
struct PictureInput {
  std::string name;
  std::string data;

  friend bool operator==(const PictureInput&, const PictureInput&) = default;
};

// The note the page asks to save.
struct NoteInput {
  std::string body;
  std::optional<std::string> project_id;
  std::optional<std::string> task_id;
  bool post = false;
  std::vector<PictureInput> pictures;

  friend bool operator==(const NoteInput&, const NoteInput&) = default;
};

// An unfinished note, kept under the meta key "noteDraft".
struct Draft {
  std::string body;
  std::optional<std::string> project_id;
  std::optional<std::string> task_id;
  bool post = false;
  std::int64_t saved_ms = 0;  // set by the page

  friend bool operator==(const Draft&, const Draft&) = default;
};

// The answer to the page's set-up question.
struct NoteSetup {
  std::optional<Draft> draft;
  std::optional<bool> key;  // the stored note-key choice
  bool key_types = false;

  friend bool operator==(const NoteSetup&, const NoteSetup&) = default;
};

// Each is an object or the list of its values in key order; a key given
// twice fails, other keys are skipped.
// {"name","data"}, both required.
bool read_json(json::Value v, PictureInput& out, std::string& err);
// {"body","projectId","taskId","post","pictures"}: "body" and "post"
// required, "pictures" may be missing (none).
bool read_json(json::Value v, NoteInput& out, std::string& err);
// {"body","projectId","taskId","post","savedMs"}: ids may be missing.
bool read_json(json::Value v, Draft& out, std::string& err);
// Every key, a missing id as null.
void to_json(json::Out& out, const Draft& draft);
// {"draft","key","keyTypes"}, none as null.
void to_json(json::Out& out, const NoteSetup& setup);

// Stores the note for the next sync pass and drops the draft, then wakes
// the sync task and publishes. A refusal stores nothing; a note is refused
// rather than sent without the place it was saved on. The pictures'
// Base64 is released as each is decoded.
Result save(ShellPort& shell, state::AppState& app, NoteInput note);
// Keeps the draft, or deletes it for none or a blank body.
Result set_draft(state::AppState& app, const std::optional<Draft>& draft);
// The stored draft and note-key choice; missing or unreadable ones are none.
NoteSetup setup(state::AppState& app);

enum class KeySwitch { On, Off };
// Registers the note hot key, which opens the note, unless it is registered
// already; fails with KEY_TAKEN when the system refuses it, or with
// NO_GLOBAL_KEYS when the desktop gives no such keys. Off unregisters
// it when registered and always succeeds.
Result apply_note_key(ShellPort& shell, NoteWindow& note, KeySwitch key);
// Switches the note hot key and stores the choice: on only when the key
// could be registered.
Result set_key(ShellPort& shell, NoteWindow& note, state::AppState& app, bool on);
// Whether the stored choice is on. Takes the store lock.
bool key_on(state::AppState& app);

}  // namespace quorvane_lib::quick_note
