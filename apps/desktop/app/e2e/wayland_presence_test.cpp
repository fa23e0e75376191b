// The program on a Wayland session (sway, headless, with XWayland), a
// native Wayland terminal in front: the person's keys, which only the
// compositor sees, make them present and their minutes work time.

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <thread>

#include "apps/desktop/app/e2e/driven_program.h"
#include "tracker-core/clock.h"
#include "tracker-macos/system/linux/linux_system.h"
#include "tracker-macos/system/linux/testing/wayland_session.h"

namespace quorvane_lib::e2e {
namespace {

using namespace testing;
using tracker_macos::linux_system::testing::WaylandSession;

// The node of the compositor's tree that a process shows, if any.
bool shows_window(const Json& node, pid_t pid) {
  if (node.value("pid", 0) == pid) return true;
  for (const char* key : {"nodes", "floating_nodes"}) {
    if (!node.contains(key)) continue;
    for (const auto& child : node[key]) {
      if (shows_window(child, pid)) return true;
    }
  }
  return false;
}

// Keeps the session's screen as the compositor shows it, for a person to
// look at: the program's window beside the terminal.
void keep_screen(const WaylandSession& session, const std::string& name) {
  session.use_in_this_process();
  tracker_macos::linux_system::LinuxSystem sys;
  const auto displays = sys.shareable_displays(std::chrono::seconds(2));
  if (!displays || displays->empty()) return;
  const auto& d = displays->front();
  const auto picture = sys.capture_display(d, static_cast<std::uint32_t>(d.frame.width),
                                           static_cast<std::uint32_t>(d.frame.height), std::chrono::seconds(2));
  if (!picture || picture->width == 0) return;
  std::vector<guint8> rgb;
  rgb.reserve(std::size_t{picture->width} * picture->height * 3);
  for (std::size_t i = 0; i + 3 < picture->rgbx.size(); i += 4) {
    rgb.insert(rgb.end(), {picture->rgbx[i], picture->rgbx[i + 1], picture->rgbx[i + 2]});
  }
  const fs::path folder = fs::path(QUORVANE_ARTIFACTS) / "wayland";
  fs::create_directories(folder);
  GdkPixbuf* image = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8,
                                              static_cast<int>(picture->width), static_cast<int>(picture->height),
                                              static_cast<int>(picture->width * 3), nullptr, nullptr);
  gdk_pixbuf_save(image, (folder / name).c_str(), "png", nullptr, nullptr);
  g_object_unref(image);
}

// A text of the status; empty when it is null or missing.
std::string text(const Json& status, const char* key) {
  return status.contains(key) && status[key].is_string() ? status[key].get<std::string>() : "";
}

TEST(WaylandPresence, APersonTypingInAWaylandProgramIsPresentAndAtWork) {
  if (!WaylandSession::available(WaylandSession::XWayland::On) || !tracker_core::testing::installed("wtype") ||
      !tracker_core::testing::installed("foot")) {
    GTEST_SKIP() << "sway, XWayland, wtype or foot is not installed";
  }
  World world({}, World::Screen::Given);
  std::string why;
  ASSERT_TRUE(world.ready(why)) << why;
  WaylandSession session(WaylandSession::XWayland::On);
  ASSERT_TRUE(session.ready()) << "the Wayland session didn't come up";
  ASSERT_TRUE(session.start({"foot"}));

  auto program = world.start_program({{"WAYLAND_DISPLAY", session.wayland_display()},
                                      {"DISPLAY", session.x_display()},
                                      {"SWAYSOCK", session.swaysock()}});
  const PageDriver page(world.driver_socket());
  const auto status = [&] { return page.status().value_or(Json::object()); };
  ASSERT_TRUE(eventually([&] { return page.centre_of("main", "Sign in").has_value(); })) << program->output();
  const auto signed_in = page.command(
      "main", "sign_in", Json{{"email", fake_service::DEMO_EMAIL}, {"password", fake_service::DEMO_PASSWORD}});
  ASSERT_TRUE(signed_in && signed_in->contains("ok")) << (signed_in ? signed_in->dump() : "no answer");
  ASSERT_EQ(page.command("main", "start_work", Json{{"projectId", fake_service::DEMO_PROJECT}}), (Json{{"ok", nullptr}}));

  // The terminal in front once the program's window is up, and nobody
  // there yet.
  ASSERT_TRUE(session.wait_for([&] {
    const auto tree = session.tree();
    return tree && shows_window(*tree, program->pid());
  })) << program->output();
  ASSERT_TRUE(session.command("[app_id=foot] focus"));
  ASSERT_TRUE(session.wait_for([&] {
    const auto focused = session.focused();
    return focused && focused->value("app_id", "") == "foot";
  }));
  ASSERT_TRUE(eventually([&] {
    const Json s = status();
    return text(s, "phase") == "working" && text(s, "current") == "idle";
  })) << status().dump();

  // The person types, with the pauses a person makes.
  const fs::path db = world.data_folder() / "tracker.db";
  const std::int64_t typing_from = tracker_core::SystemClock::instance().wall_ms();
  constexpr std::array<int, 7> PAUSES_MS{1100, 2700, 600, 3300, 1900, 900, 2300};
  bool present = false;
  bool worked = false;
  bool active_minute = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  for (std::size_t i = 0; !(present && worked && active_minute) && std::chrono::steady_clock::now() < give_up; ++i) {
    ASSERT_TRUE(session.type("work "));
    std::this_thread::sleep_for(std::chrono::milliseconds(PAUSES_MS[i % PAUSES_MS.size()]));
    const Json s = status();
    present = present || text(s, "current") == "active";
    worked = worked || (s.contains("workedSeconds") && s["workedSeconds"].is_number() && s["workedSeconds"] > 0);
    active_minute = std::ranges::any_of(minute_rows(db), [&](const MinuteRow& m) {
      return m.state == "active" && m.minute_ms + 60'000 > typing_from;
    });
  }
  keep_screen(session, "program-on-sway.png");
  EXPECT_TRUE(present) << status().dump() << program->output();
  EXPECT_TRUE(worked) << status().dump();
  EXPECT_TRUE(active_minute) << minute_rows(db).size() << " minutes";
  // No minute while the person typed is one of nobody there.
  for (const MinuteRow& m : minute_rows(db)) {
    if (m.minute_ms >= typing_from) {
      EXPECT_EQ(m.state, "active") << m.minute_ms;
    }
  }
}

}  // namespace
}  // namespace quorvane_lib::e2e
