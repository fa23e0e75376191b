#include "apps/desktop/app/shell/clipboard.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "apps/desktop/app/base64/base64.h"
#include "tracker-core/json.h"

namespace quorvane_lib::shell {

namespace {

struct Request {
  std::vector<std::string> wanted;
  std::uint64_t max_bytes = 0;
  std::function<void(std::optional<ClipboardPicture>)> done;
  std::string target;
};

void on_contents(GtkClipboard*, GtkSelectionData* data, gpointer pointer) {
  std::unique_ptr<Request> request(static_cast<Request*>(pointer));
  const gint length = data ? gtk_selection_data_get_length(data) : -1;
  if (length <= 0) return request->done(std::nullopt);
  ClipboardPicture picture{.type = request->target, .size = static_cast<std::uint64_t>(length), .bytes = {}};
  if (picture.size <= request->max_bytes) {
    const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
    picture.bytes.emplace(bytes, picture.size);
  }
  request->done(std::move(picture));
}

void on_targets(GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer pointer) {
  std::unique_ptr<Request> request(static_cast<Request*>(pointer));
  std::vector<std::string> offered;
  for (gint i = 0; atoms != nullptr && i < count; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    offered.emplace_back(name ? name : "");
    g_free(name);
  }
  const auto target = picture_target(offered, request->wanted);
  if (!target) return request->done(std::nullopt);
  request->target = *target;
  gtk_clipboard_request_contents(clipboard, gdk_atom_intern(target->c_str(), FALSE), on_contents, request.release());
}

}  // namespace

std::optional<std::string> picture_target(const std::vector<std::string>& offered,
                                          const std::vector<std::string>& wanted) {
  for (const std::string& type : wanted) {
    if (std::ranges::find(offered, type) != offered.end()) return type;
  }
  for (const std::string& type : offered) {
    if (type.starts_with("image/")) return type;
  }
  return std::nullopt;
}

void read_clipboard_picture(std::vector<std::string> wanted, std::uint64_t max_bytes,
                            std::function<void(std::optional<ClipboardPicture>)> done) {
  auto* request = new Request{.wanted = std::move(wanted), .max_bytes = max_bytes, .done = std::move(done), .target = {}};
  gtk_clipboard_request_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_targets, request);
}

std::string clipboard_picture_json(const std::optional<ClipboardPicture>& picture) {
  if (!picture) return "null";
  tracker_core::json::Out out = tracker_core::json::Out::object();
  out["type"] = picture->type;
  out["size"] = picture->size;
  out["data"] = picture->bytes ? tracker_core::json::Out(base64::encode(*picture->bytes)) : tracker_core::json::Out(nullptr);
  return tracker_core::json::write(out);
}

}  // namespace quorvane_lib::shell
