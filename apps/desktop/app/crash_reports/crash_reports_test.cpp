#include "apps/desktop/app/crash_reports/crash_reports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>

#include "tracker-core/testing/scoped_env.h"

namespace quorvane_lib::crash_reports {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Read before any test runs, as the program's own start would see it.
const bool switch_at_start = ON.load();

using tracker_core::testing::ScopedEnv;

class SwitchOn : public ::testing::Test {
 protected:
  void SetUp() override { ON.store(true); }
  void TearDown() override { ON.store(false); }
};

Frame frame_in(std::string path) {
  return Frame{.function = "quorvane_lib::sync::pass",
               .package = "/home/alice/Apps/quorvane",
               .abs_path = std::move(path),
               .instruction_addr = 0x55d4b0f0a1b9,
               .vars = {{"email", "alice@example.com"}, {"token", "t-123"}}};
}

// A report with every part the hook looks at filled.
Report full_report() {
  Report r;
  r.event_id = "0123456789abcdef0123456789abcdef";
  r.timestamp_ms = 1'717'232'707'900;
  r.level = Level::Fatal;
  r.message = "Couldn't open /home/alice/.local/share/com.quorvane.desktop/tracker.db for alice@example.com";
  r.release = "quorvane@1.0.27";
  r.environment = "production";
  r.server_name = "alice-laptop";
  r.user = User{.id = "7", .username = "alice", .email = "alice@example.com", .ip_address = "10.0.0.2"};
  r.request = Request{.url = "https://example.com/api/desktop/sync",
                      .method = "POST",
                      .query_string = std::nullopt,
                      .headers = {{"Authorization", "Bearer t-123"}}};
  r.breadcrumbs = {Breadcrumb{.timestamp_ms = 1, .category = "http", .message = "POST /sync"}};
  r.extra = {{"account", "alice@example.com"}};
  r.modules = {{"libsecret", "0.20.5"}};
  r.contexts["device"] =
      DeviceContext{.name = "alice-laptop", .model = "ThinkPad X1", .family = "laptop", .arch = "x86_64"};
  r.contexts["os"] = OtherContext{"os", {{"name", "Linux"}, {"kernel_version", "6.1.0"}}};
  r.exceptions = {Exception{.type = "std::runtime_error",
                            .value = "no such file: /home/alice/notes.txt",
                            .module = std::nullopt,
                            .mechanism = "terminate",
                            .signal = std::nullopt,
                            .stacktrace = Stacktrace{{frame_in("/home/alice/src/sync.cpp")}},
                            .raw_stacktrace = Stacktrace{{frame_in("/home/alice/src/raw.cpp")}}}};
  r.threads = {Thread{.id = 12,
                      .name = "sync",
                      .crashed = true,
                      .current = true,
                      .stacktrace = Stacktrace{{frame_in("/home/alice/src/thread.cpp")}}},
               Thread{.id = 13,
                      .name = "tracker",
                      .crashed = false,
                      .current = false,
                      .stacktrace = Stacktrace{{frame_in("/Users/alice/src/tick.cpp")}}}};
  r.stacktrace = Stacktrace{{frame_in("C:\\Users\\alice\\src\\main.cpp")}};
  r.tags = {{"where", "sync"}};
  r.fingerprint = {"{{ default }}"};
  return r;
}

TEST(CrashReportSwitch, IsOffAtStartAndDropsEverything) {
  EXPECT_FALSE(switch_at_start) << "reports made before the stored choice is read are dropped";
  ON.store(false);
  EXPECT_EQ(clean(full_report()), std::nullopt);
  EXPECT_EQ(clean(Report{}), std::nullopt);
}

TEST(CrashReportRelease, IsTheProductAndVersion) { EXPECT_EQ(release_name(), "quorvane@1.0.27"); }

TEST(CrashReportFolder, IsInTheStateFolder) {
  struct Case {
    const char* state_home;
    const char* home;
    std::string_view folder;
  } cases[] = {
      {"/state", "/home/alice", "/state/com.quorvane.desktop/crash-reports"},
      {nullptr, "/home/alice", "/home/alice/.local/state/com.quorvane.desktop/crash-reports"},
      {"relative/state", "/home/alice", "/home/alice/.local/state/com.quorvane.desktop/crash-reports"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("XDG_STATE_HOME", c.state_home).set("HOME", c.home);
    EXPECT_EQ(default_options().folder, c.folder) << (c.state_home ? c.state_home : "unset");
  }
}

TEST_F(SwitchOn, PersonalPartsAreRemovedAndTheRestKept) {
  ScopedEnv env;
  env.set("USERNAME", nullptr).set("USER", "alice");
  const Report before = full_report();
  const auto after = clean(before);
  ASSERT_TRUE(after);

  EXPECT_EQ(after->server_name, std::nullopt);
  EXPECT_FALSE(after->user.has_value());
  EXPECT_FALSE(after->request.has_value());
  EXPECT_THAT(after->breadcrumbs, IsEmpty());
  EXPECT_THAT(after->extra, IsEmpty());
  EXPECT_THAT(after->modules, IsEmpty());

  const auto& device = std::get<DeviceContext>(after->contexts.at("device"));
  EXPECT_EQ(device.name, std::nullopt);
  EXPECT_EQ(device.model, "ThinkPad X1");
  EXPECT_EQ(device.family, "laptop");
  EXPECT_EQ(device.arch, "x86_64");
  EXPECT_EQ(std::get<OtherContext>(after->contexts.at("os")).fields,
            std::get<OtherContext>(before.contexts.at("os")).fields);

  EXPECT_EQ(after->message, "Couldn't open /home/[user]/.local/share/com.quorvane.desktop/tracker.db for [email]");
  EXPECT_EQ(after->exceptions.at(0).value, "no such file: /home/[user]/notes.txt");
  EXPECT_EQ(after->exceptions.at(0).type, "std::runtime_error");

  EXPECT_EQ(after->event_id, before.event_id);
  EXPECT_EQ(after->timestamp_ms, before.timestamp_ms);
  EXPECT_EQ(after->level, Level::Fatal);
  EXPECT_EQ(after->release, before.release);
  EXPECT_EQ(after->environment, before.environment);
  EXPECT_EQ(after->tags, before.tags);
  EXPECT_EQ(after->fingerprint, before.fingerprint);
  EXPECT_EQ(after->threads.at(0).name, "sync");
}

TEST_F(SwitchOn, EveryFrameLosesItsVariablesAndHomePaths) {
  ScopedEnv env;
  env.set("USERNAME", nullptr).set("USER", "alice");
  const auto after = clean(full_report());
  ASSERT_TRUE(after);
  const std::vector<const Stacktrace*> traces = {
      &*after->exceptions.at(0).stacktrace, &*after->exceptions.at(0).raw_stacktrace, &*after->threads.at(0).stacktrace,
      &*after->threads.at(1).stacktrace, &*after->stacktrace};
  const std::vector<std::string> paths = {"/home/[user]/src/sync.cpp", "/home/[user]/src/raw.cpp",
                                          "/home/[user]/src/thread.cpp", "/Users/[user]/src/tick.cpp",
                                          "C:\\Users\\[user]\\src\\main.cpp"};
  for (std::size_t i = 0; i < traces.size(); ++i) {
    const Frame& f = traces[i]->frames.at(0);
    EXPECT_EQ(f.abs_path, paths[i]);
    EXPECT_EQ(f.package, "/home/[user]/Apps/quorvane") << paths[i];
    EXPECT_THAT(f.vars, IsEmpty()) << paths[i];
    EXPECT_EQ(f.function, "quorvane_lib::sync::pass") << "other fields stay";
    EXPECT_EQ(f.instruction_addr, 0x55d4b0f0a1b9u);
  }
}

TEST_F(SwitchOn, LoginNameComesFromUsernameThenUser) {
  struct Case {
    const char* username;
    const char* user;
    std::string_view message;
    std::string_view cleaned;
  } cases[] = {
      // USERNAME unset: USER is the name looked for, in paths and outside them.
      {nullptr, "zoltan", "zoltan's file /tmp/zoltan.log", "[user]'s file /tmp/[user].log"},
      {"bettina", "zoltan", "Bettina and zoltan", "[user] and zoltan"},
      // Text that is not UTF-8 counts as unset.
      {"\xff\xfe", "zoltan", "ZOLTAN", "[user]"},
      // Names of two characters or fewer are not looked for; paths still are.
      {nullptr, "al", "also al at /home/al/x", "also al at /home/[user]/x"},
      {nullptr, " al ", "also al", "also al"},
      {nullptr, nullptr, "/home/someone/x and mail@example.org", "/home/[user]/x and [email]"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("USERNAME", c.username).set("USER", c.user);
    Report r;
    r.message = std::string(c.message);
    const auto after = clean(std::move(r));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->message, c.cleaned) << c.message;
  }
}

TEST_F(SwitchOn, DeviceKeyThatIsNoDeviceContextIsLeftAlone) {
  Report r;
  r.contexts["device"] = OtherContext{"custom", {{"name", "alice-laptop"}}};
  const auto after = clean(std::move(r));
  ASSERT_TRUE(after);
  EXPECT_EQ(std::get<OtherContext>(after->contexts.at("device")).fields.at("name"), "alice-laptop");
}

}  // namespace
}  // namespace quorvane_lib::crash_reports
