#include "apps/desktop/app/shell/messages.h"

#include <gtest/gtest.h>

namespace quorvane_lib::shell {
namespace {

TEST(PageMessage, CommandAndArgumentsAreReadOrRefusedAsAPlainString) {
  struct Case {
    const char* text;
    const char* command;  // null: refused
    const char* args;
  } cases[] = {
      {R"({"command":"status","args":{}})", "status", "{}"},
      {R"({"command":"start_work","args":{"projectId":"p1","taskId":null}})", "start_work",
       R"({"projectId":"p1","taskId":null})"},
      {R"({"command":"today"})", "today", "{}"},
      {R"({"command":"today","args":null})", "today", "{}"},
      {R"({"command":"today","args":[1]})", nullptr, nullptr},
      {R"({"command":7,"args":{}})", nullptr, nullptr},
      {R"({"args":{}})", nullptr, nullptr},
      {R"(["status"])", nullptr, nullptr},
      {"not json", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const auto message = read_message(c.text);
    if (c.command == nullptr) {
      ASSERT_FALSE(message) << c.text;
      EXPECT_EQ(message.error(), R"({"error":"The app couldn't read this request."})");
      continue;
    }
    ASSERT_TRUE(message) << c.text;
    EXPECT_EQ(message->command, c.command);
    EXPECT_EQ(message->args_json, c.args);
  }
}

TEST(PageMessage, AnswersAreTheShapesThePageReads) {
  EXPECT_EQ(ok_answer("null"), R"({"ok":null})");
  EXPECT_EQ(ok_answer(R"({"a":1})"), R"({"ok":{"a":1}})");
  EXPECT_EQ(error_answer("No \"way\"."), R"({"error":"No \"way\"."})");
}

}  // namespace
}  // namespace quorvane_lib::shell
