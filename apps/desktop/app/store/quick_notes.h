#pragma once
// Quick notes to the manager, kept on this computer until the server names
// them back as saved, and the pictures pasted into them until each is
// uploaded or refused. The operations are methods of Store (store.h); their
// bodies live in quick_notes.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tracker-core/json.h"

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

}  // namespace quorvane_lib::store
