// The floor the window benchmark measures the program against: a bare
// GTK 3 + WebKitGTK 4.1 window of the main window's size whose page redraws
// an H:MM:SS counter once a second. Like the program, it shows its window
// only once the page has loaded, and it sets nothing WebKit does not set by
// default.
//
//   bare_window

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr int WIDTH = 400;
constexpr int HEIGHT = 540;

constexpr const char* PAGE = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><style>
body { margin: 0; height: 100vh; display: flex; align-items: center; justify-content: center;
       font: 48px sans-serif; font-variant-numeric: tabular-nums; }
</style></head>
<body><span id="counter">0:00:00</span>
<script>
const started = Date.now();
const counter = document.getElementById("counter");
const pad = (n) => String(n).padStart(2, "0");
function tick() {
  const s = Math.floor((Date.now() - started) / 1000);
  counter.textContent = `${Math.floor(s / 3600)}:${pad(Math.floor(s / 60) % 60)}:${pad(s % 60)}`;
  setTimeout(tick, 1000 - ((Date.now() - started) % 1000));
}
tick();
</script></body></html>)HTML";

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
  if (event == WEBKIT_LOAD_FINISHED) gtk_widget_show(GTK_WIDGET(window));
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), WIDTH, HEIGHT);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), PAGE, "about:blank");
  gtk_main();
  return 0;
}
