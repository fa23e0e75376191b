#include "tracker-macos/system/linux/sway.h"

#include <gtest/gtest.h>

namespace tracker_macos::linux_system::sway {
namespace {

// Two outputs. On the first, a tiled editor beside a tabbed pair (the
// second tab hidden), a browser floating over them and a terminal
// floating over that; on the second, a full-screen player over a tiled X
// program; a window in the scratchpad, out of sight.
constexpr std::string_view TREE = R"({
 "id": 1, "type": "root", "name": "root", "rect": {"x": 0, "y": 0, "width": 3200, "height": 1080},
 "nodes": [
  {"type": "output", "name": "__i3", "rect": {"x": 0, "y": 0, "width": 1920, "height": 1080}, "nodes": [
   {"type": "workspace", "name": "__i3_scratch", "rect": {"x": 0, "y": 0, "width": 1920, "height": 1080},
    "nodes": [], "floating_nodes": [
     {"type": "floating_con", "name": "Hidden", "pid": 9, "app_id": "hidden", "visible": false,
      "rect": {"x": 10, "y": 10, "width": 100, "height": 100}, "nodes": [], "floating_nodes": []}]}]},
  {"type": "output", "name": "DP-1", "rect": {"x": 0, "y": 0, "width": 1920, "height": 1080}, "nodes": [
   {"type": "workspace", "name": "1", "layout": "splith", "rect": {"x": 0, "y": 0, "width": 1920, "height": 1080},
    "nodes": [
     {"type": "con", "name": "notes.txt - Editor", "pid": 11, "app_id": "org.example.Editor", "visible": true,
      "focused": false, "rect": {"x": 0, "y": 25, "width": 960, "height": 1055},
      "deco_rect": {"x": 0, "y": 0, "width": 960, "height": 25}, "nodes": [], "floating_nodes": []},
     {"type": "con", "name": null, "layout": "tabbed", "rect": {"x": 960, "y": 0, "width": 960, "height": 1080},
      "nodes": [
       {"type": "con", "name": "Mail", "pid": 12, "app_id": "mail", "visible": true,
        "rect": {"x": 960, "y": 25, "width": 960, "height": 1055},
        "deco_rect": {"x": 0, "y": 0, "width": 480, "height": 25}, "nodes": [], "floating_nodes": []},
       {"type": "con", "name": "Chat", "pid": 13, "app_id": "chat", "visible": false,
        "rect": {"x": 960, "y": 25, "width": 960, "height": 1055},
        "deco_rect": {"x": 480, "y": 0, "width": 480, "height": 25}, "nodes": [], "floating_nodes": []}],
      "floating_nodes": []}],
    "floating_nodes": [
     {"type": "floating_con", "name": "News", "pid": 14, "app_id": "browser", "visible": true,
      "rect": {"x": 100, "y": 125, "width": 800, "height": 600},
      "deco_rect": {"x": 100, "y": 100, "width": 800, "height": 25}, "nodes": [], "floating_nodes": []},
     {"type": "floating_con", "name": "~", "pid": 15, "app_id": "foot", "visible": true, "focused": true,
      "opacity": 0.8, "rect": {"x": 200, "y": 225, "width": 400, "height": 300},
      "deco_rect": {"x": 200, "y": 200, "width": 400, "height": 25}, "nodes": [], "floating_nodes": []}]}]},
  {"type": "output", "name": "HDMI-1", "rect": {"x": 1920, "y": 0, "width": 1280, "height": 720}, "nodes": [
   {"type": "workspace", "name": "2", "rect": {"x": 1920, "y": 0, "width": 1280, "height": 720},
    "nodes": [
     {"type": "con", "name": "xterm", "pid": 16, "app_id": null, "shell": "xwayland", "visible": true,
      "window_properties": {"class": "XTerm", "instance": "xterm", "transient_for": null},
      "rect": {"x": 1920, "y": 25, "width": 640, "height": 695}, "nodes": [], "floating_nodes": []},
     {"type": "con", "name": "Film", "pid": 17, "app_id": "player", "visible": true, "fullscreen_mode": 1,
      "rect": {"x": 1920, "y": 0, "width": 1280, "height": 720}, "nodes": [], "floating_nodes": []}],
    "floating_nodes": []}]}
 ]})";

TEST(SwayTree, TheShownWindowsFrontToBackWithTheirFrames) {
  const auto windows = shown_windows(TREE);
  ASSERT_TRUE(windows);
  struct Expected {
    Pid pid;
    std::optional<std::string> app_id;
    PointRect frame;
  };
  const Expected expected[] = {
      {17, "player", {1920, 0, 1280, 720}},
      {15, "foot", {200, 200, 400, 325}},      // the top floating window, with its title bar
      {14, "browser", {100, 100, 800, 625}},
      {11, "org.example.Editor", {0, 0, 960, 1080}},
      {12, "mail", {960, 0, 960, 1080}},       // with the tab bar that shows the hidden tab's title
      {16, "XTerm", {1920, 25, 640, 695}},     // an X window by its class
  };
  ASSERT_EQ(windows->size(), std::size(expected));
  for (std::size_t i = 0; i < windows->size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*windows)[i].pid, expected[i].pid);
    EXPECT_EQ((*windows)[i].app_id, expected[i].app_id);
    EXPECT_EQ((*windows)[i].frame, expected[i].frame);
  }
  EXPECT_TRUE((*windows)[1].focused);
  EXPECT_DOUBLE_EQ((*windows)[1].opacity, 0.8);
  EXPECT_EQ((*windows)[3].title, "notes.txt - Editor");
  EXPECT_DOUBLE_EQ((*windows)[3].opacity, 1);
}

TEST(SwayTree, ATreeThatIsNotOneIsNoList) {
  for (const std::string_view text : {R"()", R"([])", R"({"type": "root"})",
                                      R"({"type": "root", "rect": {"x": 0, "y": 0, "width": 1, "height": 1},
                                          "nodes": [{"type": 7, "rect": {"x": 0, "y": 0, "width": 1, "height": 1}}]})",
                                      R"({"type": "root", "rect": {"x": 0, "y": 0, "width": 1, "height": 1}, "pid": "1"})"}) {
    EXPECT_FALSE(shown_windows(text)) << text;
  }
  const auto empty = shown_windows(R"({"type": "root", "rect": {"x": 0, "y": 0, "width": 1, "height": 1}})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// Numbers far past any screen, as a broken or hostile sway could send: each
// frame stays a box in 32-bit range instead of overflowing on its sums.
TEST(SwayTree, AbsurdNumbersGiveFramesWithinTheLayoutsRange) {
  constexpr double MOST = 2147483648.0;  // 2^31
  const std::string big = "9223372036854775807", small = "-9223372036854775808";
  const auto tree = [](const std::string& rect, const std::string& deco, const std::string& parent) {
    const std::string view = R"({"type": "con", "name": "v", "pid": 5, "app_id": "a", "visible": true, "rect": )" +
                             rect + R"(, "deco_rect": )" + deco + R"(, "nodes": [], "floating_nodes": []})";
    const std::string in = parent.empty() ? view
                                          : R"({"type": "con", "layout": "tabbed", "rect": )" + parent +
                                                R"(, "nodes": [)" + view + R"(], "floating_nodes": []})";
    return R"({"type": "root", "rect": {"x": 0, "y": 0, "width": 1, "height": 1}, "nodes": [
      {"type": "output", "name": "DP-1", "rect": {"x": 0, "y": 0, "width": 1, "height": 1}, "nodes": [
       {"type": "workspace", "name": "1", "rect": {"x": 0, "y": 0, "width": 1, "height": 1},
        "nodes": [)" + in + R"(], "floating_nodes": []}]}]})";
  };
  const auto box = [](const std::string& x, const std::string& y, const std::string& w, const std::string& h) {
    return R"({"x": )" + x + R"(, "y": )" + y + R"(, "width": )" + w + R"(, "height": )" + h + "}";
  };
  struct Case {
    const char* what;
    std::string rect, deco, parent;
    PointRect frame;
  };
  const Case cases[] = {
      {"the largest place and size", box(big, big, big, big), box("0", "0", "0", "0"), "", {MOST, MOST, MOST, MOST}},
      {"the smallest place, the largest size", box(small, small, big, big), box("0", "0", "0", "0"), "",
       {-MOST, -MOST, MOST, MOST}},
      {"a title bar taller than anything above the top", box("0", small, "10", "10"), box("0", "0", "10", big), "",
       {0, -2 * MOST, 10, MOST + 10}},
      {"negative sizes", box("10", "10", small, small), box("0", "0", "0", "0"), "", {10, 10, 0, 0}},
      {"a tab bar reaching past everything", box("0", "0", "10", "10"), box("0", "0", "0", "0"),
       box(small, small, big, big), {-MOST, -MOST, MOST + 10, MOST + 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto windows = shown_windows(tree(c.rect, c.deco, c.parent));
    ASSERT_TRUE(windows);
    ASSERT_EQ(windows->size(), 1U);
    EXPECT_EQ(windows->front().frame, c.frame);
  }
}

TEST(SwayIpc, NoSocketNoAnswer) {
  Ipc none("");
  EXPECT_FALSE(none.present());
  EXPECT_FALSE(none.windows());
  Ipc gone("/tmp/quorvane-no-such-socket");
  EXPECT_FALSE(gone.windows());
  EXPECT_FALSE(gone.command("focus left"));
}

}  // namespace
}  // namespace tracker_macos::linux_system::sway
