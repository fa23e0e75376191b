// A program that puts a picture on the clipboard, for the end-to-end
// tests, in one of three ways:
// - no argument: as a screenshot tool does, a small PNG offered as
//   "image/bmp" and "image/png" (the order a picture program's list may have);
// - "browser": as a browser copies a picture, the PNG as "image/png" beside
//   an HTML image of it as "text/html";
// - "junk": bytes that are no picture, offered as "image/png".
// Prints "offered" once it owns the clipboard and runs until another
// program takes it or it is ended.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string png;
const std::string html = R"(<meta charset="utf-8"><img src="https://example.com/chart.png" alt="Chart">)";

void give(GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
  gchar* target = gdk_atom_name(gtk_selection_data_get_target(data));
  const std::string& bytes = std::string(target ? target : "") == "text/html" ? html : png;
  g_free(target);
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(bytes.data()),
                         static_cast<gint>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
  const std::string how = argc > 1 ? argv[1] : "";
  if (how == "junk") {
    png = "this is no picture at all";
  } else {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 40);
    gdk_pixbuf_fill(pixbuf, 0xe11d48ff);
    gchar* buffer = nullptr;
    gsize size = 0;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    if (!saved) return 1;
    png.assign(buffer, size);
    g_free(buffer);
  }

  std::vector<std::string> types = {"image/bmp", "image/png"};
  if (how == "browser") types = {"text/html", "image/png"};
  if (how == "junk") types = {"image/png"};
  std::vector<GtkTargetEntry> targets;
  for (const std::string& type : types) targets.push_back({const_cast<gchar*>(type.c_str()), 0, 0});
  if (!gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets.data(),
                                   static_cast<guint>(targets.size()), give,
                                   [](GtkClipboard*, gpointer) { gtk_main_quit(); }, nullptr))
    return 1;
  std::puts("offered");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
