#pragma once
// Quick notes to the manager, kept on this computer until the server names
// them back as saved, and the pictures pasted into them until each is
// uploaded or refused. The operations are methods of Store (store.h); their
// bodies live in quick_notes.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracker-core/json_fwd.h"

namespace quorvane_lib::store {

// A note as it is written and handed to the store.
struct NewNotePicture {
  std::string id;  // random UUID of its own
  std::string name;
  std::vector<std::uint8_t> bytes;
};

struct NewQuickNote {
  std::string client_id;  // random UUID, lower-case hyphenated
  std::string body;
  std::optional<std::string> project_id;
  std::optional<std::string> task_id;
  bool shared = false;
  bool post = false;
  std::int64_t written_ms = 0;
  std::vector<NewNotePicture> pictures;
};

// A note as the sync request carries it.
struct PendingNote {
  std::string client_id;
  std::string body;
  std::optional<std::string> project_id;
  std::optional<std::string> task_id;
  bool shared = false;
  bool post = false;
  std::vector<std::string> picture_ids;  // pictures the server already has
  std::int64_t written_ms = 0;

  friend bool operator==(const PendingNote&, const PendingNote&) = default;
};

// {"clientId","body","projectId","taskId","shared","post","pictureIds","writtenAt"}
void to_json(tracker_core::json::Out& out, const PendingNote& note);

struct QueuedNotePicture {
  std::string id;
  std::string name;
  std::vector<std::uint8_t> bytes;

  friend bool operator==(const QueuedNotePicture&, const QueuedNotePicture&) = default;
};

class Store;

namespace quick_notes {

// Failed uploads after which a picture is refused and its note goes without it.
inline constexpr std::int64_t NOTE_PICTURE_TRIES = 20;
// Pictures kept with one note; later ones are not stored.
inline constexpr std::size_t PICTURES_PER_NOTE = 5;
// Lengths kept, in UTF-16 code units.
inline constexpr std::size_t BODY_UNITS = 5000;
inline constexpr std::size_t PICTURE_NAME_UNITS = 200;

// A UUID in any of its usual forms (hyphenated, 32 plain digits, hyphenated
// in braces, "urn:uuid:" form; either letter case) as lower-case hyphenated
// text; none for none and for any other text.
std::optional<std::string> uuid_or_none(const std::optional<std::string>& text);

// The longest prefix of whole characters that is at most limit UTF-16 code
// units long: a character beyond the Basic Multilingual Plane counts two and
// is never split.
std::string cut_utf16(std::string_view text, std::size_t limit);

// Whether the quick-note hot key is on: only a stored true is; a missing or
// unreadable value, or a failing read, is off. The caller holds the store.
bool key_on(Store& store);

}  // namespace quick_notes

}  // namespace quorvane_lib::store
