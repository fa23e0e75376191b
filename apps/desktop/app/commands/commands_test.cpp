#include "apps/desktop/app/commands/commands.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <expected>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "apps/desktop/app/api/errors.h"
#include "apps/desktop/app/commands/arguments.h"
#include "apps/desktop/app/commands/command_error.h"
#include "apps/desktop/app/crash_reports/crash_reports.h"
#include "apps/desktop/app/events/events.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/command_context.h"
#include "apps/desktop/app/testing/recording_shell.h"
#include "tracker-core/json.h"
#include "tracker-core/schedule.h"

namespace quorvane_lib::commands {
namespace {

namespace json = tracker_core::json;
using testing::RecordingShell;

// --- The page's table -----------------------------------------------------

std::string page_table_text() {
  std::ifstream in(QUORVANE_COMMAND_TABLE);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const CommandInfo* find_command(std::string_view name) {
  for (const auto& c : table()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::string text_of(json::Value v) { return std::string(v.get_string().value()); }

TEST(CommandTableTest, MatchesThePagesTableBothWays) {
  const std::string text = page_table_text();
  ASSERT_FALSE(text.empty()) << QUORVANE_COMMAND_TABLE;
  json::Document document;
  auto root = document.parse(text);
  ASSERT_TRUE(root) << root.error().message;

  std::vector<std::string> page_names;
  const auto commands = (*root)["commands"].get_array().value();
  for (json::Value command : commands) {
    const std::string name = text_of(command["name"].value());
    page_names.push_back(name);
    const CommandInfo* ours = find_command(name);
    if (!ours) {
      ADD_FAILURE() << name << " is in the page's table but not in the program's";
      continue;
    }
    const std::string runs = text_of(command["runs"].value());
    EXPECT_EQ(runs, ours->runs == Runs::MainThread ? "main" : "async") << name;
    std::vector<std::pair<std::string, std::string>> page_args;
    const auto args = command["args"].get_array().value();
    for (json::Value arg : args) {
      page_args.emplace_back(text_of(arg["key"].value()), text_of(arg["type"].value()));
    }
    std::vector<std::pair<std::string, std::string>> our_args;
    for (const auto& arg : ours->arguments) our_args.emplace_back(arg.key, arg.type);
    EXPECT_EQ(our_args, page_args) << name;
  }
  for (const auto& c : table()) {
    EXPECT_NE(std::find(page_names.begin(), page_names.end(), c.name), page_names.end())
        << c.name << " is in the program's table but not in the page's";
  }
  EXPECT_EQ(page_names.size(), table().size());

  std::vector<std::pair<std::string, std::string>> page_events;
  const auto events = (*root)["events"].get_array().value();
  for (json::Value event : events) {
    const std::string target = text_of(event["target"].value());
    page_events.emplace_back(text_of(event["name"].value()), target == "all" ? "" : target);
  }
  std::vector<std::pair<std::string, std::string>> our_events;
  for (const auto& e : events::EVENTS) our_events.emplace_back(e.name, e.window);
  EXPECT_EQ(our_events, page_events);
}

// --- Argument types ---------------------------------------------------------

// A handler takes its row's arguments as their C++ types, in the row's order;
// commands.cpp builds each row through the same check.
namespace typed {
using arguments::takes_row;
using Answer = std::expected<json::Out, json::Out>;

constexpr Argument ROW[] = {{"note", "text"}, {"minutes", "whole?"}};
constexpr std::array<Argument, 0> NONE{};

Answer right(const Context&, std::string, std::optional<std::uint32_t>) { return nullptr; }
Answer by_reference(const Context&, const std::string&, const std::optional<std::uint32_t>&) { return nullptr; }
Answer other_number(const Context&, std::string, std::optional<int>) { return nullptr; }
Answer not_optional(const Context&, std::string, std::uint32_t) { return nullptr; }
Answer swapped(const Context&, std::optional<std::uint32_t>, std::string) { return nullptr; }
Answer one_short(const Context&, std::string) { return nullptr; }
Answer none(const Context&) { return nullptr; }

static_assert(takes_row<ROW, right>);
static_assert(takes_row<ROW, by_reference>);
static_assert(!takes_row<ROW, other_number>);
static_assert(!takes_row<ROW, not_optional>);
static_assert(!takes_row<ROW, swapped>);
static_assert(!takes_row<ROW, one_short>);
static_assert(!takes_row<ROW, none>);
static_assert(takes_row<NONE, none>);
static_assert(!takes_row<NONE, one_short>);

static_assert(std::is_same_v<arguments::ArgumentType<ROW, 1>, std::optional<std::uint32_t>>);
static_assert(!arguments::parse_type("txt") && !arguments::parse_type("text??") && !arguments::parse_type(""));
}  // namespace typed

// --- CommandError ---------------------------------------------------------

TEST(CommandErrorTest, WritesMessageThenCode) {
  EXPECT_EQ(write(CommandError::from_text("Please sign in first.")),
            R"({"message":"Please sign in first.","code":null})");
  EXPECT_EQ(write(CommandError{"Week closed.", "week_closed"}), R"({"message":"Week closed.","code":"week_closed"})");
}

TEST(CommandErrorTest, TakesTheServersCodeOnlyWhereTheServerSpoke) {
  using api::ApiError;
  using api::ApiErrorKind;
  struct Case {
    ApiError error;
    CommandError expected;
  };
  const std::optional<std::string> code = "some_code";
  const Case cases[] = {
      {{ApiErrorKind::Offline, {}, 0, code}, {"Can't reach the server. Check the internet connection.", {}}},
      {{ApiErrorKind::DeviceSignedOut, {}, 401, "device_signed_out"},
       {"This PC is signed out. Please sign in again.", {}}},
      {{ApiErrorKind::ConsentRequired, {}, 403, "consent_required"},
       {"Please read and agree to the privacy notice first.", {}}},
      {{ApiErrorKind::ServerFailed, {}, 503, code},
       {"The server had a problem. Please try again in a few minutes.", {}}},
      {{ApiErrorKind::Unreadable, {}, 200, code}, {"The server's answer couldn't be read.", {}}},
      {{ApiErrorKind::ServerText, "That week is closed.", 409, "week_closed"}, {"That week is closed.", "week_closed"}},
      {{ApiErrorKind::ServerText, "No such tool.", 404, {}}, {"No such tool.", {}}},
      {{ApiErrorKind::Refused, {}, 403, code}, {"The server refused the request (403 Forbidden).", code}},
      {{ApiErrorKind::Refused, {}, 418, {}}, {"The server refused the request (418 I'm a teapot).", {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CommandError::from_api(c.error), c.expected) << c.error.text();
  }
}

// --- Dispatch -------------------------------------------------------------

class CommandsTest : public testing::AppFixture {
 protected:
  CommandsTest() { load(); }

  Context context() { return reach_.context(shell_, app_); }

  // The answer of a main-thread command, or of a background one once its
  // task has run.
  std::string call(std::string_view name, std::string_view args) {
    std::optional<std::string> answer;
    const bool handled = handle(context(), name, args, [&](std::string a) { answer = std::move(a); });
    EXPECT_TRUE(handled) << name;
    reach_.run_spawned();
    EXPECT_TRUE(answer) << name;
    return answer.value_or("");
  }

  RecordingShell shell_;
  testing::CommandReach reach_;
};

// The shell's argument error: a plain string naming the key and the command.
bool argument_error(const std::string& answer, std::string_view key, std::string_view command) {
  return answer.starts_with(R"({"error":")") && answer.find("\\\"" + std::string(key) + "\\\"") != std::string::npos &&
         answer.find(command) != std::string::npos;
}

TEST_F(CommandsTest, ReadsNumbersAndPromptsStrictly) {
  struct Case {
    std::string_view command;
    std::string args;
    std::string_view key;  // empty: read, the command ran
  };
  std::vector<Case> cases = {
      {"take_break", R"({"minutes":-5})", "minutes"},
      {"take_break", R"({"minutes":1.5})", "minutes"},
      {"take_break", R"({"minutes":4294967296})", "minutes"},
      {"take_break", R"({"minutes":"30"})", "minutes"},
      {"take_break", R"({"lunch":"yes"})", "lunch"},
      {"take_break", R"({"minutes":30,"minutes":31})", "minutes"},
      {"take_break", R"({"minutes":4294967295})", ""},
      {"take_break", R"({"minutes":null,"lunch":null})", ""},
      {"take_break", R"({})", ""},
      {"take_break", R"({"minutes":30,"lunch":true,"extra":[1,2]})", ""},
      {"start_meeting", R"({"note":"Client visit","minutes":-5})", "minutes"},
      {"start_meeting", R"({"note":"Client visit","minutes":1.5})", "minutes"},
      {"start_meeting", R"({"note":"Client visit","minutes":"30"})", "minutes"},
      {"start_meeting", R"({"minutes":30})", "note"},
      {"start_meeting", R"({"note":null})", "note"},
      {"start_meeting", R"({"note":"Client visit"})", ""},
      {"answer_question", R"({"answer":"not_break"})", "note"},
      {"keep_by_clock", R"({})", "keep"},
      {"keep_by_clock", R"({"keep":null})", "keep"},
      {"answer_prompt", R"({"prompt":"Lunch","choice":"later"})", "prompt"},
      {"answer_prompt", R"({"prompt":"","choice":"later"})", "prompt"},
      {"answer_prompt", R"({"prompt":1,"choice":"later"})", "prompt"},
      {"answer_prompt", R"({"prompt":null,"choice":"later"})", "prompt"},
      {"answer_prompt", R"({"prompt":"lunch"})", "choice"},
      {"accept_privacy_notice", R"({"noticeVersion":-5})", "noticeVersion"},
      {"accept_privacy_notice", R"({"noticeVersion":1.5})", "noticeVersion"},
      {"accept_privacy_notice", R"({"noticeVersion":4294967296})", "noticeVersion"},
      {"accept_privacy_notice", R"({"noticeVersion":"3"})", "noticeVersion"},
      {"accept_privacy_notice", R"({"noticeVersion":null})", "noticeVersion"},
      {"accept_privacy_notice", R"({})", "noticeVersion"},
      {"accept_privacy_notice", R"({"noticeVersion":3,"more":true})", ""},
      {"open_more_menu", R"({"x":-5,"y":1.5})", ""},
      {"open_more_menu", R"({"x":4294967296,"y":0})", ""},
      {"open_more_menu", R"({"x":"30","y":0})", "x"},
      {"open_more_menu", R"({"x":1})", "y"},
  };
  for (auto prompt : {tracker_core::Prompt::StartWork, tracker_core::Prompt::Lunch, tracker_core::Prompt::EndOfDay,
                      tracker_core::Prompt::BreakEnding, tracker_core::Prompt::BreakOver,
                      tracker_core::Prompt::BackFromBreak, tracker_core::Prompt::MeetingOver}) {
    cases.push_back({"answer_prompt", R"({"prompt":")" + std::string(tracker_core::to_text(prompt)) +
                                          R"(","choice":"no such choice"})",
                     ""});
  }
  for (const auto& c : cases) {
    shell_.clear();
    const std::string answer = call(c.command, c.args);
    const std::string label = std::string(c.command) + " " + c.args + " -> " + answer;
    if (c.key.empty()) {
      EXPECT_FALSE(answer.starts_with(R"({"error":")")) << label;
    } else {
      EXPECT_TRUE(argument_error(answer, c.key, c.command)) << label;
      EXPECT_EQ(shell_.calls(), std::vector<std::string>{}) << label;
    }
  }
}

TEST_F(CommandsTest, ArgumentsThatAreNotAnObjectAreAnArgumentError) {
  for (std::string_view args : {"[]", "null", "{", ""}) {
    const std::string answer = call("take_break", args);
    EXPECT_TRUE(answer.starts_with(R"({"error":")") && answer.find("take_break") != std::string::npos) << answer;
  }
}

TEST_F(CommandsTest, ARefusalIsACommandErrorWithoutCode) {
  EXPECT_EQ(call("start_work", R"({"projectId":null,"taskId":null})"),
            R"({"error":{"message":"Please sign in first.","code":null}})");
  EXPECT_EQ(shell_.count("emit"), 0u);
}

TEST_F(CommandsTest, WindowAndPreferenceRowsReachTheTray) {
  EXPECT_EQ(call("hide_window", "{}"), R"({"ok":null})");
  EXPECT_EQ(call("keep_by_clock", R"({"keep":true})"), R"({"ok":null})");
  EXPECT_TRUE(call("keep_by_clock", "{}").find("keep") != std::string::npos);
  // The permission request's refusals are plain text.
  EXPECT_EQ(call("ask_permission", R"({"kind":"camera"})"), R"({"error":"There is no permission called camera."})");
}

TEST_F(CommandsTest, NoteAndPageArgumentsMustReadAsTheirRecords) {
  struct Case {
    std::string_view command;
    std::string args;
    std::string_view key;  // empty: read, the command ran
  };
  const Case cases[] = {
      {"save_note", R"({"note":{"body":"x"}})", "note"},
      {"save_note", R"({"note":{"body":1,"post":false}})", "note"},
      {"save_note", R"({"note":"x"})", "note"},
      {"save_note", R"({"note":{"body":"x","post":false}})", ""},
      {"close_note", R"({"draft":{"post":false}})", "draft"},
      {"close_note", R"({"draft":[]})", "draft"},
      {"close_note", R"({"draft":null})", ""},
      {"close_note", R"({})", ""},
      {"report_window_error", R"({"stack":"at x"})", "message"},
      {"report_window_error", R"({"message":"boom","stack":3})", "stack"},
      {"report_window_error", R"({"message":"boom","stack":null})", ""},
      {"open_dashboard", R"({"page":7})", "page"},
      {"sort_today", R"({"date":"2024-06-03","kind":"app"})", "name"},
      {"answer_ai_seat", R"({"answer":"own_plan"})", "toolId"},
      {"sign_in", R"({"email":"a@example.com"})", "password"},
      {"sign_in", R"({"email":"a@example.com","password":"pw","code":123456})", "code"},
  };
  for (const auto& c : cases) {
    const std::string answer = call(c.command, c.args);
    const std::string label = std::string(c.command) + " " + c.args + " -> " + answer;
    if (c.key.empty()) {
      EXPECT_FALSE(answer.starts_with(R"({"error":")")) << label;
    } else {
      EXPECT_TRUE(argument_error(answer, c.key, c.command)) << label;
    }
  }
}

TEST_F(CommandsTest, RefusalsOfTheWebsiteAndServerCommandsAreCommandErrors) {
  EXPECT_EQ(call("open_dashboard", R"({"page":"home"})"),
            R"({"error":{"message":"That page isn't on the website.","code":null}})");
  EXPECT_EQ(call("sort_today", R"({"date":"2024-06-03","kind":"App","name":"Editor"})"),
            R"({"error":{"message":"Only an app or a website can be sorted here.","code":null}})");
  EXPECT_EQ(call("timesheet", "{}"), R"({"error":{"message":"Please sign in first.","code":null}})");
  EXPECT_EQ(call("answer_ai_seat", R"({"toolId":"t","answer":"maybe"})"),
            R"({"error":{"message":"That isn't one of the answers.","code":null}})");
  EXPECT_EQ(shell_.calls(), std::vector<std::string>{});
  EXPECT_EQ(call("open_dashboard", "{}"), R"({"ok":null})");
  EXPECT_EQ(shell_.calls(), std::vector<std::string>{"open_url https://app.quorvane.example/home"});
}

TEST_F(CommandsTest, PreferenceSwitchesAreKeptAndPublished) {
  EXPECT_EQ(call("set_task_toasts", R"({"on":false})"), R"({"ok":null})");
  EXPECT_FALSE(app().plans.task_toasts.load());
  EXPECT_EQ(meta_text("taskToasts"), "false");

  crash_reports::ON.store(true);
  EXPECT_EQ(call("set_crash_reports", R"({"on":false})"), R"({"ok":null})");
  EXPECT_FALSE(crash_reports::ON.load()) << "reports stop at once";
  EXPECT_FALSE(app().plans.crash_reports.load());
  EXPECT_EQ(meta_text("crashReports"), "false");
  EXPECT_EQ(shell_.count("emit status"), 2u);
  const std::string status = call("status", "{}");
  EXPECT_NE(status.find(R"("taskToasts":false)"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("crashReports":false)"), std::string::npos) << status;
}

TEST_F(CommandsTest, ClosingTheNoteKeepsOrDropsTheDraft) {
  EXPECT_EQ(call("close_note", R"({"draft":{"body":"half","post":false,"savedMs":5}})"), R"({"ok":null})");
  EXPECT_NE(meta_text("noteDraft").find("half"), std::string::npos);
  EXPECT_EQ(call("close_note", R"({"draft":{"body":"   ","post":false,"savedMs":6}})"), R"({"ok":null})");
  EXPECT_EQ(meta_text("noteDraft"), "<none>");
  EXPECT_EQ(call("close_note", R"({"draft":{"body":"again","post":false,"savedMs":7}})"), R"({"ok":null})");
  EXPECT_EQ(call("discard_note_draft", "{}"), R"({"ok":null})");
  EXPECT_EQ(meta_text("noteDraft"), "<none>");
  EXPECT_EQ(call("note_ready", "{}"), R"({"ok":false})");
  EXPECT_TRUE(call("note_setup", "{}").starts_with(R"({"ok":{"draft":null,)"));
}

TEST_F(CommandsTest, SavingANoteSignedOutIsRefused) {
  EXPECT_EQ(call("save_note", R"({"note":{"body":"Bank visit","post":false}})"),
            R"({"error":{"message":"Sign in to Quorvane to save notes.","code":null}})");
}

TEST_F(CommandsTest, UnknownNamesAreNotHandled) {
  for (std::string_view name : {"Status", "status ", "", "shell:listen", "tray"}) {
    bool answered = false;
    EXPECT_FALSE(handle(context(), name, "{}", [&](std::string) { answered = true; })) << name;
    EXPECT_FALSE(answered);
  }
  EXPECT_EQ(not_found("Status"), R"({"error":"The command Status was not found."})");
}

TEST_F(CommandsTest, AnUnknownNameIsCutInTheAnswer) {
  const std::string fits(NOT_FOUND_NAME_CHARS, 'a');
  EXPECT_EQ(not_found(fits), R"({"error":"The command )" + fits + R"( was not found."})");
  // A huge name gives a short answer; a cut never splits a character.
  const std::string huge = "é" + std::string(10'000'000, 'x');
  const std::string expected = "The command é" + std::string(NOT_FOUND_NAME_CHARS - 1, 'x') + "… was not found.";
  EXPECT_EQ(not_found(huge), R"({"error":")" + expected + R"("})");
}

TEST_F(CommandsTest, ServerCommandsAnswerFromTheirTask) {
  std::optional<std::string> answer;
  ASSERT_TRUE(handle(context(), "sign_out", "{}", [&](std::string a) { answer = std::move(a); }));
  EXPECT_FALSE(answer);
  ASSERT_EQ(reach_.spawned.size(), 1u);
  EXPECT_EQ(reach_.spawned.front().name, "sign_out") << "each command queues under its own name";
  reach_.spawned.front().task();
  EXPECT_TRUE(answer);
}

TEST_F(CommandsTest, StatusAnswersWithoutPublishing) {
  const std::string answer = call("status", "{}");
  EXPECT_TRUE(answer.starts_with(R"({"ok":{)")) << answer;
  EXPECT_EQ(shell_.calls(), std::vector<std::string>{});
  EXPECT_TRUE(call("today", "{}").starts_with(R"({"ok":{)"));
}

TEST_F(CommandsTest, WindowReadyShowsTheWindowOnce) {
  EXPECT_EQ(call("window_ready", "{}"), R"({"ok":null})");
  EXPECT_EQ(call("window_ready", "{}"), R"({"ok":null})");
  EXPECT_EQ(shell_.calls(), std::vector<std::string>{"show"});
}

TEST_F(CommandsTest, SyncNowAsksForAFullAnswerAndWakesTheSync) {
  EXPECT_EQ(call("sync_now", "{}"), R"({"ok":null})");
  EXPECT_EQ(call("sync_now", "{}"), R"({"ok":null})");
  EXPECT_TRUE(app().full_answer.take());
  EXPECT_TRUE(app().sync_wake.try_take());
  EXPECT_FALSE(app().sync_wake.try_take());
}

TEST_F(CommandsTest, UpdateNowAsksTheUpdateTaskToAct) {
  EXPECT_EQ(call("update_now", "{}"), R"({"ok":null})");
  EXPECT_EQ(app().updates.asked_ms.load(), app().now_ms());
  EXPECT_TRUE(app().updates.act_now.load());
  EXPECT_TRUE(app().updates.task_wake.try_take());
}

}  // namespace
}  // namespace quorvane_lib::commands
