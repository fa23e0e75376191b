#include "apps/desktop/app/quick_note/quick_note.h"

#include <utility>

#include "apps/desktop/app/actions/actions.h"
#include "apps/desktop/app/base64/base64.h"
#include "apps/desktop/app/quick_note/window.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/plans.h"
#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/store/quick_notes.h"
#include "tracker-core/ids.h"
#include "tracker-core/json.h"
#include "tracker-core/json_records.h"
#include "tracker-core/unicode.h"

namespace quorvane_lib::quick_note {
namespace {

using json::Out;
using json::Reader;
using json::done;
using base::lock;

bool blank(std::string_view text) { return tracker_core::unicode::trim(text).empty(); }

std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

// The picture's bytes, or the refusal naming it.
std::expected<std::vector<std::uint8_t>, std::string> decode_picture(const PictureInput& picture) {
  auto bytes = base64::decode(picture.data);
  if (!bytes) return refuse(picture.name + " couldn't be read.");
  if (bytes->size() > MAX_PICTURE_BYTES) return refuse(picture.name + " is too big (the limit is 25 MB).");
  if (bytes->empty()) return refuse(picture.name + " is empty.");
  return std::move(*bytes);
}

// The refusal for a place the service would not get: the store keeps only
// ids that are UUIDs, and a note on a task carries no project.
std::optional<std::string_view> place_not_sent(const NoteInput& note) {
  using store::quick_notes::uuid_or_none;
  if (note.task_id) return uuid_or_none(note.task_id) ? std::nullopt : std::optional(TASK_NOT_SENT);
  if (note.project_id && !uuid_or_none(note.project_id)) return PROJECT_NOT_SENT;
  return std::nullopt;
}

}  // namespace

bool read_json(json::Value v, PictureInput& out, std::string& err) {
  Reader r(v, {"name", "data"});
  r.required("name", out.name).required("data", out.data);
  return done(r, err);
}

bool read_json(json::Value v, NoteInput& out, std::string& err) {
  Reader r(v, {"body", "projectId", "taskId", "post", "pictures"});
  r.required("body", out.body)
      .optional("projectId", out.project_id)
      .optional("taskId", out.task_id)
      .required("post", out.post)
      .optional("pictures", out.pictures);
  return done(r, err);
}

bool read_json(json::Value v, Draft& out, std::string& err) {
  Reader r(v, {"body", "projectId", "taskId", "post", "savedMs"});
  r.required("body", out.body)
      .optional("projectId", out.project_id)
      .optional("taskId", out.task_id)
      .required("post", out.post)
      .required("savedMs", out.saved_ms);
  return done(r, err);
}

void to_json(Out& out, const Draft& draft) {
  out = Out::object();
  out["body"] = draft.body;
  out["projectId"] = json::or_null(draft.project_id);
  out["taskId"] = json::or_null(draft.task_id);
  out["post"] = draft.post;
  out["savedMs"] = draft.saved_ms;
}

void to_json(Out& out, const NoteSetup& setup) {
  out = Out::object();
  out["draft"] = json::or_null(setup.draft);
  out["key"] = json::or_null(setup.key);
  out["keyTypes"] = setup.key_types;
}

Result save(ShellPort& shell, state::AppState& app, NoteInput note) {
  if (!lock(app.account)->has_value()) return refuse(std::string(SIGN_IN_FIRST));
  // Counted before anything is decoded: a sixth picture costs nothing.
  if (note.pictures.size() > MAX_PICTURES)
    return refuse("A note takes up to " + std::to_string(MAX_PICTURES) + " pictures.");
  if (const auto refusal = place_not_sent(note)) return refuse(std::string(*refusal));

  // Decoded with no lock held; each Base64 text is let go once decoded, so
  // a note of large pictures is in memory about once, not twice.
  std::vector<store::NewNotePicture> pictures;
  pictures.reserve(note.pictures.size());
  for (PictureInput& picture : note.pictures) {
    auto bytes = TRY(decode_picture(picture));
    std::string().swap(picture.data);
    pictures.push_back({tracker_core::uuid_v4().text(), std::move(picture.name), std::move(bytes)});
  }
  if (blank(note.body) && pictures.empty()) return refuse(std::string(WRITE_SOMETHING));

  store::NewQuickNote row{
      .client_id = tracker_core::uuid_v4().text(),
      .body = std::move(note.body),
      .project_id = std::move(note.project_id),
      .task_id = std::move(note.task_id),
      .shared = false,
      .post = note.post,
      .written_ms = app.now_ms(),
      .pictures = std::move(pictures),
  };
  {
    auto store = lock(app.store);
    if (auto ok = store->add_quick_note(row); !ok) return refuse(std::string(SAVE_FAILED) + ok.error().text());
    // The saved note replaces its draft; one left behind is harmless.
    (void)store->delete_meta(store::meta_key::note_draft);
    lock(app.sync_info)->count_waiting(*store);
  }
  app.sync_wake.set();
  actions::publish(shell, app);
  return {};
}

Result set_draft(state::AppState& app, const std::optional<Draft>& draft) {
  auto store = lock(app.store);
  const auto ok = draft && !blank(draft->body) ? store->set_meta(store::meta_key::note_draft, *draft)
                                                : store->delete_meta(store::meta_key::note_draft);
  if (!ok) return refuse(std::string(DRAFT_FAILED) + ok.error().text());
  return {};
}

NoteSetup setup(state::AppState& app) {
  NoteSetup setup;
  auto store = lock(app.store);
  if (auto draft = store->meta<Draft>(store::meta_key::note_draft)) setup.draft = std::move(*draft);
  if (auto key = store->meta<bool>(store::meta_key::note_key)) setup.key = *key;
  return setup;
}

Result apply_note_key(ShellPort& shell, NoteWindow& note, KeySwitch key) {
  if (key == KeySwitch::Off) {
    if (shell.hot_key_registered(NOTE_KEY)) (void)shell.unregister_hot_key(NOTE_KEY);
    return {};
  }
  if (shell.hot_key_registered(NOTE_KEY)) return {};
  if (auto taken = shell.register_hot_key(NOTE_KEY, [&shell, &note] { note.open(shell); }); !taken) {
    return refuse(std::string(taken.error() == NO_GLOBAL_KEYS ? NO_GLOBAL_KEYS : KEY_TAKEN));
  }
  return {};
}

Result set_key(ShellPort& shell, NoteWindow& note, state::AppState& app, bool on) {
  Result outcome = apply_note_key(shell, note, on ? KeySwitch::On : KeySwitch::Off);
  state::save(app, store::meta_key::note_key, on && outcome.has_value());
  return outcome;
}

bool key_on(state::AppState& app) {
  auto store = lock(app.store);
  return store::quick_notes::key_on(*store);
}

}  // namespace quorvane_lib::quick_note
