// A program that puts a picture on the clipboard, as a screenshot tool
// does, for the end-to-end tests: a small PNG offered as "image/bmp" and
// "image/png" (the order a picture program's list may have). Prints
// "offered" once it owns the clipboard and runs until another program
// takes it or it is ended.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

std::string png;

void give(GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(png.data()),
                         static_cast<gint>(png.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 40);
  gdk_pixbuf_fill(pixbuf, 0xe11d48ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return 1;
  png.assign(buffer, size);
  g_free(buffer);

  GtkTargetEntry targets[] = {{const_cast<gchar*>("image/bmp"), 0, 0}, {const_cast<gchar*>("image/png"), 0, 0}};
  if (!gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets, 2, give,
                                   [](GtkClipboard*, gpointer) { gtk_main_quit(); }, nullptr))
    return 1;
  std::puts("offered");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
