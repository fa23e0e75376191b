#include "apps/desktop/app/updates/updates.h"

#include <algorithm>
#include <utility>

#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/store/store.h"
#include "apps/desktop/app/updates/plan.h"
#include "tracker-core/file.h"
#include "tracker-core/json.h"
#include "tracker-core/json_records.h"
#include "tracker-core/log.h"

namespace quorvane_lib::updates {
namespace {

using json::Out;
using json::Reader;
using json::is_record;
using json::done;
using base::lock;
namespace meta_key = store::meta_key;

constexpr std::string_view TARGET = "quorvane_lib::updates";

// Wide enough for a 64-bit count times 100.
__extension__ using Wide = unsigned __int128;

}  // namespace

std::optional<std::uint8_t> DownloadStatus::percent_of(std::uint64_t received, std::optional<std::uint64_t> size) {
  if (!size || *size == 0) return std::nullopt;
  const Wide got = std::min(received, *size);
  return static_cast<std::uint8_t>(got * 100 / *size);
}

void Ready::discard() && {
  if (const auto* file = std::get_if<File>(&package)) (void)tracker_core::file::remove(file->path);
}

bool read_json(json::Value v, WhatsNew& out, std::string& err) {
  if (!is_record(v, "WhatsNew", err)) return false;
  Reader r(v);
  r.required("version", out.version).required("notes", out.notes).optional("seen", out.seen);
  return done(r, err);
}

bool read_json(json::Value v, Waiting& out, std::string& err) {
  if (!is_record(v, "Waiting", err)) return false;
  Reader r(v);
  r.required("from", out.from).required("sinceMs", out.since_ms);
  return done(r, err);
}

void to_json(Out& out, const UpdateStatus& status) {
  out = Out::object();
  out["version"] = status.version;
  out["installing"] = status.installing;
}

void to_json(Out& out, const DownloadStatus& status) {
  out = Out::object();
  out["version"] = status.version;
  out["percent"] = json::or_null(status.percent);
  out["failed"] = status.failed;
  out["problem"] = json::or_null(status.problem);
}

void to_json(Out& out, const WhatsNew& notes) {
  out = Out::object();
  out["version"] = notes.version;
  out["notes"] = notes.notes;
  out["seen"] = notes.seen;
}

void to_json(Out& out, const Waiting& waiting) {
  out = Out::object();
  out["from"] = waiting.from;
  out["sinceMs"] = waiting.since_ms;
}

std::optional<Ready> keep(const Context& context, std::string version, std::string signature, std::string&& bytes) {
  // The download bounds what it takes; this is the last stop before a
  // package of any size would sit in memory or on disk.
  if (bytes.size() > plan::MAX_PACKAGE_BYTES) {
    tracker_core::log::warn(TARGET, "Version " + version + " isn't kept: its " + std::to_string(bytes.size()) +
                                        " bytes are more than a package may have");
    return std::nullopt;
  }
  const std::int64_t now = context.now_ms();
  const auto folder = context.updates.folder.get();

  // Where the package goes, with no lock held: writing can take a while.
  std::optional<std::filesystem::path> path;
  std::string reason;
  if (context.updates.file_no_good.load()) {
    reason = "its file was no good before";
  } else if (!folder) {
    reason = "no folder";
  } else if (auto written = plan::write(*folder, version, bytes)) {
    path = std::move(*written);
  } else {
    reason = std::move(written.error());
  }

  if (!path) {
    tracker_core::log::warn(TARGET,
                            "Version " + version + " couldn't be kept in a file (" + reason + "): it waits in memory");
    (void)lock(context.store)->delete_meta(meta_key::update_kept);
    return Ready{.package = Ready::Memory{std::move(bytes)},
                 .version = std::move(version),
                 .signature = std::move(signature),
                 .since_ms = now};
  }

  const store::Done remembered = lock(context.store)->set_meta(
      meta_key::update_kept,
      plan::Kept{.version = version, .signature = signature, .file = plan::kept_file_name(version), .since_ms = now});
  // The file stays and the package is still ready for this run; only a
  // restart will not find it.
  if (!remembered) tracker_core::log::warn(TARGET, "Couldn't remember the kept update: " + remembered.error().text());
  // The bytes are on disk now; only the path stays in memory.
  std::string().swap(bytes);
  return Ready{.package = Ready::File{std::move(*path)},
               .version = std::move(version),
               .signature = std::move(signature),
               .since_ms = now};
}

void let_go(const Context& context) {
  // Taken out under the lock, deleted after it.
  std::optional<Ready> taken = std::exchange(*lock(context.updates.ready), std::nullopt);
  if (taken) {
    tracker_core::log::info(TARGET, "Version " + taken->version + " is let go");
    std::move(*taken).discard();
  }

  const store::Done forgotten = lock(context.store)->delete_meta(meta_key::update_kept);
  if (!forgotten) tracker_core::log::warn(TARGET, "Couldn't forget the kept update: " + forgotten.error().text());
}

void note_waiting(const Context& context) {
  const std::int64_t now = context.now_ms();
  store::Done noted;
  {
    auto store = lock(context.store);
    const auto existing = store->meta<Waiting>(meta_key::update_waiting);
    if (existing && *existing && (*existing)->from == context.running_version) return;
    noted = store->set_meta(meta_key::update_waiting,
                            Waiting{.from = std::string(context.running_version), .since_ms = now});
  }
  if (!noted) tracker_core::log::warn(TARGET, "Couldn't note that an update is waiting: " + noted.error().text());
}

void forget_waiting(const Context& context) {
  const store::Done forgotten = lock(context.store)->delete_meta(meta_key::update_waiting);
  if (!forgotten) tracker_core::log::warn(TARGET, "Couldn't forget the waiting update: " + forgotten.error().text());
}

std::optional<std::string> ready_version(const Context& context) {
  const auto ready = lock(context.updates.ready);
  return *ready ? std::optional<std::string>((*ready)->version) : std::nullopt;
}

void show(const Context& context, std::string_view version, Installing installing) {
  const UpdateStatus next{.version = std::string(version), .installing = installing == Installing::Yes};
  {
    auto status = lock(context.updates.status);
    if (*status == next) return;
    *status = next;
  }
  context.publish();
}

void show_waiting(const Context& context) {
  if (const auto version = ready_version(context)) {
    show(context, *version, Installing::No);
    return;
  }
  const bool was_shown = std::exchange(*lock(context.updates.status), std::nullopt).has_value();
  if (was_shown) context.publish();
}

void note_download(const Context& context, std::optional<DownloadStatus> download) {
  {
    auto current = lock(context.updates.download);
    if (*current == download) return;
    *current = std::move(download);
  }
  context.publish();
}

std::optional<WhatsNew> whats_new(const Context& context) {
  std::optional<WhatsNew> stored;
  if (auto read = lock(context.store)->meta<WhatsNew>(meta_key::whats_new)) stored = std::move(*read);
  if (!stored || stored->version != context.running_version) return std::nullopt;
  return stored;
}

void dismiss_whats_new(const Context& context) {
  auto notes = whats_new(context);
  if (!notes || notes->seen) return;
  notes->seen = true;
  const store::Done kept = lock(context.store)->set_meta(meta_key::whats_new, *notes);
  if (!kept) tracker_core::log::warn(TARGET, "Couldn't keep the update notes as read: " + kept.error().text());
}

}  // namespace quorvane_lib::updates
