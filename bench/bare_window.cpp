// The floor the window benchmark measures the program against: a bare
// GTK 3 + WebKitGTK 4.1 window of the main window's size whose page redraws
// an H:MM:SS counter once a second. Like the program, it shows its window
// only once the page has loaded, and it sets nothing WebKit does not set by
// default.
//
// Given the main page's built stylesheet, the page also draws the working
// view's two animations with the page's own styles, the live dot's breathing
// halo and the slide of each new second: the floor for a window that has to
// draw them, whatever the rest of its page does (drawn without compositing,
// as the program draws).
//
//   bare_window [stylesheet]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

constexpr int WIDTH = 400;
constexpr int HEIGHT = 540;

// The counter; with the stylesheet, the live dot and the sliding seconds.
std::string page(const char* stylesheet) {
  const std::string styles = stylesheet ? std::string(R"(<link rel="stylesheet" href="file://)") + stylesheet + "\">" : "";
  const std::string dot = stylesheet ? R"(<span class="relative flex size-2 shrink-0">)"
                                       R"(<span class="absolute -inset-[5px] rounded-full bg-live/55 opacity-0 animate-qv-breathe"></span>)"
                                       R"(<span class="relative size-2 rounded-full bg-live"></span></span>)"
                                     : "";
  const std::string slide = stylesheet ? "true" : "false";
  // The page's script sets the animations' steps on its root
  // (common/animation.ts); this page has none of it, so they stand here.
  const std::string root = stylesheet ? R"( style="--qv-halo-cycle: 2400ms; --qv-halo-steps: 12; --qv-slide-time: 300ms")" : "";
  return R"HTML(<!doctype html>
<html)HTML" + root + R"HTML(><head><meta charset="utf-8">)HTML" + styles + R"HTML(<style>
body { margin: 0; height: 100vh; display: flex; gap: 24px; align-items: center; justify-content: center;
       font: 48px sans-serif; font-variant-numeric: tabular-nums; }
</style></head>
<body>)HTML" + dot + R"HTML(<span id="counter">0:00:00</span>
<script>
const started = Date.now();
const counter = document.getElementById("counter");
const pad = (n) => String(n).padStart(2, "0");
const slide = )HTML" + slide + R"HTML(;
function tick() {
  const s = Math.floor((Date.now() - started) / 1000);
  const text = `${Math.floor(s / 3600)}:${pad(Math.floor(s / 60) % 60)}:`;
  if (slide) {
    // As the page's counter: the seconds are a new element that slides in.
    const seconds = document.createElement("span");
    seconds.className = "qv-roll";
    seconds.textContent = pad(s % 60);
    counter.replaceChildren(text, seconds);
  } else {
    counter.textContent = text + pad(s % 60);
  }
  setTimeout(tick, 1000 - ((Date.now() - started) % 1000));
}
tick();
</script></body></html>)HTML";
}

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
  const char* stylesheet = argc > 1 ? argv[1] : nullptr;
  // Drawing the animations, it draws as the program does, without
  // compositing: WebKitGTK's cheapest way to draw them.
  if (stylesheet)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A file address, so that the page may load the stylesheet.
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page(stylesheet).c_str(), stylesheet ? "file:///" : "about:blank");
  gtk_main();
  return 0;
}
