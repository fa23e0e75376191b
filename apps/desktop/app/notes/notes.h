#pragma once
// Two notices that matter to the person after a restart: the working day was
// ended automatically, and the server signed this computer out. Each is kept
// in memory and mirrored under its meta key ("autoEnded", "signedOut").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/app/base/lock_order.h"
#include "tracker-core/json_fwd.h"

namespace quorvane_lib::store {
class Store;
}

namespace quorvane_lib::notes {

namespace json = tracker_core::json;

enum class EndCause : std::uint8_t {
  Inactive = 0,  // the tracker ended work after inactivity
  Shutdown = 1,   // the computer was shutting down
  Closed = 2,     // work left open at the last stop was ended at start
  LoggedOut = 3,  // the person's session was closing
  Stopped = 4,    // the program was told to end otherwise (a signal), or the system couldn't say why
};
std::string_view to_text(EndCause cause);
std::optional<EndCause> parse_end_cause(std::string_view text);

struct AutoEnded {
  std::int64_t ended_ms = 0;
  std::uint32_t idle_minutes = 0;  // the company's auto-end minutes that applied
  std::int64_t day_start_ms = 0;   // the working day the end belongs to
  EndCause cause = EndCause::Inactive;

  friend bool operator==(const AutoEnded&, const AutoEnded&) = default;
};

// {"endedMs","idleMinutes","dayStartMs","cause"}; a missing "cause" reads as
// "inactive", an unknown one fails the record.
bool read_json(json::Value v, AutoEnded& out, std::string& err);
void to_json(json::Out& out, const AutoEnded& notice);

struct SignedOut {
  std::int64_t at_ms = 0;                   // when the server's sign-out was learned
  std::optional<std::int64_t> day_ended_ms;  // the open work it ended, if any

  friend bool operator==(const SignedOut&, const SignedOut&) = default;
};

// {"atMs","dayEndedMs"}, "dayEndedMs" null when none.
bool read_json(json::Value v, SignedOut& out, std::string& err);
void to_json(json::Out& out, const SignedOut& notice);

class Notes {
 public:
  struct Loaded {
    std::optional<SignedOut> signed_out;
    std::optional<AutoEnded> auto_ended;
  };

  // Reads both notices. An auto-ended notice of a working day other than the
  // one that starts at day_start_ms is dropped and its key deleted; the
  // signed-out notice is kept whatever its age. Unreadable counts as none.
  static Loaded load(store::Store& store, std::int64_t day_start_ms);

  Notes() = default;
  explicit Notes(Loaded loaded);
  Notes(const Notes&) = delete;
  Notes& operator=(const Notes&) = delete;

  // Replace the notice and write or delete its key; a failed write is logged
  // and the new value stays in memory. The caller holds the store lock.
  void set_auto_ended(store::Store& store, std::optional<AutoEnded> notice);
  void set_signed_out(store::Store& store, std::optional<SignedOut> notice);

  base::Guarded<std::optional<SignedOut>> signed_out{base::Rank::SignedOut};
  base::Guarded<std::optional<AutoEnded>> auto_ended{base::Rank::AutoEnded};
};

}  // namespace quorvane_lib::notes
