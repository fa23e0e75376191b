#include "apps/desktop/app/commands/website_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "apps/desktop/app/crash_reports/crash_reports.h"
#include "apps/desktop/app/crash_reports/testing/loopback_ingest.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/recording_shell.h"
#include "tracker-core/json.h"
#include "tracker-core/log.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-core/unicode.h"

namespace quorvane_lib::commands {
namespace {

TEST(WebsiteAddressTest, ChecksTheBaseBeforeThePage) {
  const std::string wrong(ADDRESS_LOOKS_WRONG);
  const std::string no_page(NO_SUCH_PAGE);
  struct Case {
    std::string base;
    std::optional<std::string> page;
    std::expected<std::string, std::string> expected;
  };
  const Case cases[] = {
      {"https://app.example", std::nullopt, "https://app.example/home"},
      {"https://app.example///", "my-day", "https://app.example/my-day"},
      {"https://app.example/app/", "my-day", "https://app.example/app/my-day"},
      {"https://app.example:8443", "settings/plan?keep=1", "https://app.example:8443/settings/plan?keep=1"},
      {"http://localhost:5173", "help", "http://localhost:5173/help"},
      {"http://localhost", "timesheet?week=2024-99-99", "http://localhost/timesheet?week=2024-99-99"},
      {"http://app.example", "help", std::unexpected(wrong)},
      {"http://127.0.0.1:5173", "help", std::unexpected(wrong)},
      {"ftp://app.example", "help", std::unexpected(wrong)},
      {"javascript:alert(1)", "help", std::unexpected(wrong)},
      {"https://", "help", std::unexpected(wrong)},
      {"app.example", "help", std::unexpected(wrong)},
      {"", std::nullopt, std::unexpected(wrong)},
      {"https://asha@app.example", "help", std::unexpected(wrong)},
      {"https://asha:secret@app.example", "help", std::unexpected(wrong)},
      {"https://:secret@app.example", "help", std::unexpected(wrong)},
      {"https://asha@app.example", "no-such-page", std::unexpected(wrong)},
      {"https://app.example", "home", std::unexpected(no_page)},
      {"https://app.example", "Help", std::unexpected(no_page)},
      {"https://app.example", "", std::unexpected(no_page)},
      {"https://app.example", "help/../../elsewhere", std::unexpected(no_page)},
      {"https://app.example", "timesheet?week=2024-6-03", std::unexpected(no_page)},
  };
  for (const auto& c : cases) {
    const auto page = c.page ? std::optional<std::string_view>(*c.page) : std::nullopt;
    EXPECT_EQ(website_address(c.base, page), c.expected) << c.base << " " << c.page.value_or("<none>");
  }
}

TEST(WebsiteAddressTest, WeekPagesAreJudgedByShapeOnly) {
  for (std::string_view page : {"timesheet?week=2024-06-03", "timesheet?week=0000-00-00", "timesheet?week=2024-99-99"}) {
    EXPECT_TRUE(is_week_page(page)) << page;
  }
  for (std::string_view page : {"timesheet?week=2024-6-03", "timesheet?week=2024-06-033", "timesheet?week=2024/06/03",
                                "timesheet?week=2024-06-0a", "Timesheet?week=2024-06-03", "timesheet?week=20240-6-03",
                                "timesheet?week=2024-06-\xD9\xA3", "timesheet?week=\xEF\xBC\x92\x30\x32\x34-06-03"}) {
    EXPECT_FALSE(is_week_page(page)) << page;
  }
}

class OpenWebsiteTest : public testing::AppFixture {
 protected:
  OpenWebsiteTest() { load(); }
  testing::RecordingShell shell;
};

TEST_F(OpenWebsiteTest, OpensTheStoredAddressAndRefusesBeforeOpening) {
  {
    auto s = base::lock(app().store);
    ASSERT_TRUE(s->set_meta("dashboardUrl", std::string("https://dash.example/")));
  }
  ASSERT_TRUE(open_website(shell, app(), "timesheet?week=2024-06-03"));
  EXPECT_EQ(open_website(shell, app(), "home"), std::unexpected(std::string(NO_SUCH_PAGE)));
  EXPECT_EQ(shell.calls(), std::vector<std::string>{"open_url https://dash.example/timesheet?week=2024-06-03"});
}

// --- Window error reports -------------------------------------------------

std::string lines(int from, int to, std::string_view end = "\n") {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + std::string(end);
  return out;
}

TEST(WindowErrorTest, KeepsTheMessageAndTheFirstTwentyStackLines) {
  struct Case {
    std::string name;
    std::optional<std::string> stack;
    std::string expected;
  };
  std::string twenty = lines(1, 20);
  twenty.pop_back();
  const Case cases[] = {
      {"no stack", std::nullopt, "boom"},
      {"empty stack", "", "boom\n"},
      {"25 lines", lines(1, 25), "boom\n" + twenty},
      {"carriage returns", lines(1, 25, "\r\n"), "boom\n" + twenty},
      {"no final line feed", "a\n\nb", "boom\na\n\nb"},
      {"a lone carriage return stays", "a\rb\r", "boom\na\rb\r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_error_text("boom", c.stack), c.expected) << c.name;
  }
}

TEST(WindowErrorTest, CutsAtFourThousandCharactersNotBytes) {
  EXPECT_EQ(window_error_text(std::string(5000, 'x'), std::nullopt), std::string(4000, 'x'));
  std::string wide;
  for (int i = 0; i < 4000; ++i) wide += "\xF0\x9F\x98\x80";
  EXPECT_EQ(window_error_text(wide, std::nullopt), wide) << "4000 characters stay whole";
  const std::string longer = "\xC3\xA9" + wide;
  const std::string cut = window_error_text(longer, std::nullopt);
  EXPECT_EQ(tracker_core::unicode::char_count(cut), 4000u);
  EXPECT_TRUE(cut.ends_with("\xF0\x9F\x98\x80")) << "no character split";
  EXPECT_EQ(cut.size(), 2u + 3999u * 4u);
}

TEST(WindowErrorTest, TheReportIsOneWindowError) {
  const auto report = window_error_report("boom", "at x");
  EXPECT_EQ(report.level, crash_reports::Level::Error);
  ASSERT_EQ(report.exceptions.size(), 1u);
  EXPECT_EQ(report.exceptions[0].type, "WindowError");
  EXPECT_EQ(report.exceptions[0].value, "boom\nat x");
  EXPECT_FALSE(report.exceptions[0].stacktrace);
  EXPECT_FALSE(report.exceptions[0].mechanism);
  EXPECT_FALSE(report.message);
}

class WindowErrorSendTest : public ::testing::Test {
 protected:
  void SetUp() override { tracker_core::log::set_stdout(false); }
  void TearDown() override { crash_reports::ON.store(false); }

  // Runs the client's sending at once, on this thread.
  const crash_reports::Spawn inline_spawn = [](std::function<void()> task) { task(); };
  tracker_core::testing::TempFolder folder_;
};

TEST_F(WindowErrorSendTest, SentOnlyWhileCrashReportsAreOn) {
  crash_reports::testing::LoopbackIngest ingest(folder_.path());
  const auto guard = crash_reports::start(
      {.dsn = "https://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(ingest.port()) + "/42",
       .folder = folder_.path() / "crash-reports",
       .trusted_ca = ingest.ca_file()});
  ASSERT_TRUE(guard.capturing());

  crash_reports::ON.store(false);
  report_window_error("TypeError: x is undefined", "at f (index.js:1:2)", inline_spawn);
  EXPECT_TRUE(ingest.received().empty());

  crash_reports::ON.store(true);
  report_window_error("TypeError: x is undefined", "at f (index.js:1:2)", inline_spawn);
  const auto received = ingest.received();
  ASSERT_EQ(received.size(), 1u);
  const std::string& body = received[0].body;
  const auto event = body.substr(body.find('\n', body.find('\n') + 1) + 1);
  tracker_core::json::Document doc;
  auto v = doc.parse(event);
  ASSERT_TRUE(v) << event;
  const auto exception = (*v)["exception"]["values"].at(0);
  EXPECT_EQ(exception["type"].get_string().value(), "WindowError");
  EXPECT_EQ(exception["value"].get_string().value(), "TypeError: x is undefined\nat f (index.js:1:2)");
  EXPECT_EQ((*v)["level"].get_string().value(), "error");
}

// A page's failure is kept in the program's log whether or not crash reports
// go out: the first line of its message, no stack.
TEST_F(WindowErrorSendTest, EveryFailureIsLoggedAsOneLine) {
  ASSERT_TRUE(tracker_core::log::open_file(folder_.path() / "test.log"));
  struct Case {
    std::string message;
    std::string logged;
  };
  const Case cases[] = {
      {"TypeError: null is not an object (evaluating 'status.country')",
       "The window failed: TypeError: null is not an object (evaluating 'status.country')"},
      {"Error: first\nsecond", "The window failed: Error: first"},
      {"", "The window failed: "},
      {std::string(1500, 'x'), "The window failed: " + std::string(1000, 'x')},
  };
  for (const Case& c : cases) report_window_error(c.message, "at f (index.js:1:2)", inline_spawn);
  tracker_core::log::close_file();
  std::ifstream in(folder_.path() / "test.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find("[WARN] ") + 7));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].logged) << i;
}

}  // namespace
}  // namespace quorvane_lib::commands
