#include "apps/desktop/app/crash_reports/envelope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tracker-core/json.h"

namespace quorvane_lib::crash_reports {
namespace {

TEST(Dsn, ReadsKeyHostPathAndProject) {
  struct Case {
    std::string_view text;
    std::string_view url;  // empty: refused
  } cases[] = {
      {"https://0123456789abcdef0123456789abcdef@o1.ingest.example.com/4507",
       "https://o1.ingest.example.com/api/4507/envelope/"},
      {"https://key@127.0.0.1:8443/42", "https://127.0.0.1:8443/api/42/envelope/"},
      {"https://key:secret@example.com/reports/42/", "https://example.com/reports/api/42/envelope/"},
      {"HTTPS://key@example.com/42", "https://example.com/api/42/envelope/"},
      {"http://key@example.com/42", ""},
      {"https://example.com/42", ""},
      {"https://@example.com/42", ""},
      {"https://key@/42", ""},
      {"https://key@example.com", ""},
      {"https://key@example.com/project", ""},
      {"https://example.com/a@b/42", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const auto dsn = parse_dsn(c.text);
    if (c.url.empty()) {
      EXPECT_FALSE(dsn) << c.text;
    } else {
      ASSERT_TRUE(dsn) << c.text << ": " << dsn.error();
      EXPECT_EQ(dsn->envelope_url(), c.url);
    }
  }
  EXPECT_EQ(parse_dsn("https://key:secret@example.com/42")->public_key, "key");
}

TEST(Envelope, HeaderItemAndEventOnTheirLines) {
  const auto dsn = parse_dsn("https://key@127.0.0.1:8443/42");
  ASSERT_TRUE(dsn);
  Report r;
  r.event_id = "0123456789abcdef0123456789abcdef";
  r.timestamp_ms = 1'717'232'707'900;
  r.level = Level::Fatal;
  r.message = "line one\nline two, é";
  r.release = "quorvane@1.0.27";
  r.environment = "production";
  r.exceptions = {Exception{.type = "SIGSEGV",
                            .value = "Segmentation fault at address 0x0",
                            .module = std::nullopt,
                            .mechanism = "signalhandler",
                            .signal = 11,
                            .stacktrace = Stacktrace{{Frame{.function = "main",
                                                            .package = "/usr/bin/quorvane",
                                                            .abs_path = std::nullopt,
                                                            .instruction_addr = 0x1f,
                                                            .vars = {}}}},
                            .raw_stacktrace = std::nullopt}};
  const std::string text = envelope(r, *dsn, 1'717'232'708'000);

  std::vector<std::string> lines;
  std::size_t pos = 0;
  for (std::size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
    lines.push_back(text.substr(pos, end - pos));
  ASSERT_EQ(pos, text.size()) << "the envelope ends with a line break";
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"event_id":"0123456789abcdef0123456789abcdef","dsn":"https://key@127.0.0.1:8443/42",)"
                      R"("sent_at":"2024-06-01T09:05:08.000Z"})");
  EXPECT_EQ(lines[1], R"({"type":"event","length":)" + std::to_string(lines[2].size()) +
                          R"(,"content_type":"application/json"})");

  tracker_core::json::Document doc;
  auto event = doc.parse(lines[2]);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["timestamp"].get_string().value(), "2024-06-01T09:05:07.900Z");
  EXPECT_EQ((*event)["level"].get_string().value(), "fatal");
  EXPECT_EQ((*event)["platform"].get_string().value(), "native");
  EXPECT_EQ((*event)["message"]["formatted"].get_string().value(), "line one\nline two, é");
  const auto exception = (*event)["exception"]["values"].at(0);
  EXPECT_EQ(exception["mechanism"]["type"].get_string().value(), "signalhandler");
  EXPECT_EQ(exception["mechanism"]["handled"].get_bool().value(), false);
  EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["number"].get_int64().value(), 11);
  const auto frame = exception["stacktrace"]["frames"].at(0);
  EXPECT_EQ(frame["instruction_addr"].get_string().value(), "0x1f");
  EXPECT_EQ(frame["package"].get_string().value(), "/usr/bin/quorvane");
  EXPECT_TRUE(frame["abs_path"].error()) << "absent parts are left out";
  EXPECT_TRUE((*event)["user"].error());
}

}  // namespace
}  // namespace quorvane_lib::crash_reports
