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
// With "lean" after the stylesheet it draws them as the program's page does
// and nothing more, on the program's WebKit settings: the lean floor.
//
//   bare_window [stylesheet [lean]]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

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

// The lean floor: the working view's animated parts drawn as the program
// draws them and nothing else: its markup for the live dot and the counter
// (the seconds over a still, unseen "00", written into one element whose
// slide plays again each second), its steps set on the root, the halo's
// steps 50 ms after each tick and each slide started on its tick, on the
// halo's grid (as common/animation.ts places them).
std::string lean_page(const char* stylesheet) {
  return R"HTML(<!doctype html>
<html style="--qv-halo-cycle: 2400ms; --qv-halo-steps: 12; --qv-slide-time: 300ms"><head><meta charset="utf-8">
<link rel="stylesheet" href="file://)HTML" + std::string(stylesheet) + R"HTML(">
</head>
<body class="flex h-screen items-center justify-center gap-6">
<span class="relative flex size-2 shrink-0" aria-hidden><span id="halo" class="absolute -inset-[5px] rounded-full bg-live/55 opacity-0 animate-qv-breathe"></span><span class="relative size-2 rounded-full bg-live"></span></span>
<p class="font-heading text-5xl font-semibold tabular-nums"><span aria-hidden><span id="main">0:00</span>:<span class="text-3xl transition-opacity"><span class="relative inline-block before:invisible before:content-['00']"><span id="holder" class="absolute top-0 left-0"></span></span></span></span></p>
<script>
const TICK_LATE_MS = 2;
const started = Date.now();
const pad = (n) => String(n).padStart(2, "0");
const stepsStart = (timeline, clock, stepMs, afterTickMs) =>
  timeline - ((((clock - TICK_LATE_MS - afterTickMs) % stepMs) + stepMs) % stepMs);
const halo = document.getElementById("halo").getAnimations()[0];
const grid = stepsStart(document.timeline.currentTime, Date.now(), 200, 50);
if (halo) halo.startTime = grid;
const slideStart = (now) => {
  const start = stepsStart(now, Date.now(), 1000, 0);
  const snapped = grid + Math.round((start - grid) / 50) * 50;
  return now - snapped < 50 ? snapped : now;
};
const main = document.getElementById("main");
const seconds = document.createElement("span");
seconds.className = "qv-roll";
document.getElementById("holder").replaceChildren(seconds);
const slide = seconds.getAnimations()[0];
let minutes = -1;
function tick() {
  const s = Math.floor((Date.now() - started) / 1000);
  const m = Math.floor(s / 60);
  if (m !== minutes) {
    minutes = m;
    main.textContent = `${Math.floor(m / 60)}:${pad(m % 60)}`;
  }
  seconds.textContent = pad(s % 60);
  if (slide) slide.startTime = slideStart(document.timeline.currentTime);
  setTimeout(tick, 1000 - ((Date.now() - started) % 1000) + TICK_LATE_MS);
}
tick();
</script></body></html>)HTML";
}

// The program's pages' web context: each web process measures its own
// memory every few minutes rather than every 30 s.
WebKitWebContext* lean_context() {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, 300);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                  "memory-pressure-settings", pressure, nullptr));
  g_object_unref(manager);
  webkit_memory_pressure_settings_free(pressure);
  return context;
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
  const char* stylesheet = argc > 1 ? argv[1] : nullptr;
  const bool lean = stylesheet && argc > 2 && std::string_view(argv[2]) == "lean";
  GtkWidget* view = lean ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", lean_context(), nullptr))
                         : webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), window);
  // Drawing the animations, it draws as the program does, without
  // compositing: WebKitGTK's cheapest way to draw them.
  if (stylesheet)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A file address, so that the page may load the stylesheet.
  const std::string html = lean ? lean_page(stylesheet) : page(stylesheet);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), stylesheet ? "file:///" : "about:blank");
  gtk_main();
  return 0;
}
