#include "apps/desktop/app/notes/notes.h"

#include <utility>

#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/store/store.h"
#include "tracker-core/json.h"
#include "tracker-core/json_records.h"
#include "tracker-core/log.h"

namespace quorvane_lib::notes {
namespace {

using json::Out;
using json::Reader;
using json::done;

constexpr std::string_view LOG_TARGET = "quorvane_lib::notes";

template <class T>
void keep(store::Store& store, std::string_view key, const std::optional<T>& notice) {
  const auto ok = notice ? store.set_meta(key, *notice) : store.delete_meta(key);
  if (!ok) tracker_core::log::error(LOG_TARGET, "Couldn't keep the note " + std::string(key) + ": " + ok.error().text());
}

}  // namespace

std::string_view to_text(EndCause cause) {
  switch (cause) {
    case EndCause::Inactive: return "inactive";
    case EndCause::Shutdown: return "shutdown";
    case EndCause::Closed: return "closed";
    case EndCause::LoggedOut: return "logged_out";
    case EndCause::Stopped: return "stopped";
  }
  return "inactive";
}

std::optional<EndCause> parse_end_cause(std::string_view text) {
  if (text == "inactive") return EndCause::Inactive;
  if (text == "shutdown") return EndCause::Shutdown;
  if (text == "closed") return EndCause::Closed;
  if (text == "logged_out") return EndCause::LoggedOut;
  if (text == "stopped") return EndCause::Stopped;
  return std::nullopt;
}

bool read_json(json::Value v, EndCause& out, std::string& err) {
  return json::read_enum(v, out, err, &parse_end_cause, "an end cause");
}

bool read_json(json::Value v, AutoEnded& out, std::string& err) {
  if (!v.is_object()) {
    err = "not an object";
    return false;
  }
  Reader r(v);
  r.required("endedMs", out.ended_ms)
      .required("idleMinutes", out.idle_minutes)
      .required("dayStartMs", out.day_start_ms)
      .optional("cause", out.cause);
  return done(r, err);
}

void to_json(Out& out, const AutoEnded& n) {
  out = Out::object();
  out["endedMs"] = n.ended_ms;
  out["idleMinutes"] = n.idle_minutes;
  out["dayStartMs"] = n.day_start_ms;
  out["cause"] = to_text(n.cause);
}

bool read_json(json::Value v, SignedOut& out, std::string& err) {
  if (!v.is_object()) {
    err = "not an object";
    return false;
  }
  Reader r(v);
  r.required("atMs", out.at_ms).optional("dayEndedMs", out.day_ended_ms);
  return done(r, err);
}

void to_json(Out& out, const SignedOut& n) {
  out = Out::object();
  out["atMs"] = n.at_ms;
  out["dayEndedMs"] = json::or_null(n.day_ended_ms);
}

Notes::Loaded Notes::load(store::Store& store, std::int64_t day_start_ms) {
  Loaded loaded;
  if (auto signed_out = store.meta<SignedOut>(store::meta_key::signed_out)) loaded.signed_out = std::move(*signed_out);
  if (auto auto_ended = store.meta<AutoEnded>(store::meta_key::auto_ended); auto_ended && *auto_ended) {
    if ((*auto_ended)->day_start_ms == day_start_ms) {
      loaded.auto_ended = std::move(*auto_ended);
    } else {
      // A notice of another working day is over.
      keep(store, store::meta_key::auto_ended, std::optional<AutoEnded>{});
    }
  }
  return loaded;
}

Notes::Notes(Loaded loaded) {
  signed_out.unguarded() = std::move(loaded.signed_out);
  auto_ended.unguarded() = std::move(loaded.auto_ended);
}

void Notes::set_auto_ended(store::Store& store, std::optional<AutoEnded> notice) {
  auto_ended.set(notice);
  keep(store, store::meta_key::auto_ended, notice);
}

void Notes::set_signed_out(store::Store& store, std::optional<SignedOut> notice) {
  signed_out.set(notice);
  keep(store, store::meta_key::signed_out, notice);
}

}  // namespace quorvane_lib::notes
