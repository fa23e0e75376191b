#include "tracker-core/agent_logs/formats.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tracker_core::agent_logs {
namespace {

TEST(FormatRows, IdsAreFixedAndRoundTrip) {
  EXPECT_EQ(to_text(LogFormat::ClaudeCode), "claude_code");
  EXPECT_EQ(to_text(LogFormat::Opencode), "opencode");
  EXPECT_EQ(to_text(LogFormat::GrokBuild), "grok_build");
  ASSERT_EQ(format_rows().size(), FORMAT_COUNT);
  std::set<std::string_view> ids;
  for (std::size_t i = 0; i < FORMAT_COUNT; ++i) {
    const FormatRow& row = format_rows()[i];
    EXPECT_EQ(static_cast<std::size_t>(row.format), i) << "ascending order";
    EXPECT_EQ(&format_row(row.format), &row);
    EXPECT_EQ(log_format_from_text(row.id), row.format);
    ids.insert(row.id);
  }
  EXPECT_EQ(ids.size(), FORMAT_COUNT);
  EXPECT_EQ(log_format_from_text("Claude_Code"), std::nullopt);
}

TEST(FormatRows, EachRowIsComplete) {
  int whole = 0, judged = 0;
  for (const FormatRow& row : format_rows()) {
    SCOPED_TRACE(row.id);
    EXPECT_TRUE(row.roots && row.is_log_file);
    EXPECT_TRUE(has_reader(row.format));
    if (row.reading == Reading::WholeFile) {
      ++whole;
      EXPECT_TRUE(row.read_file && !row.line_reader) << "read whole";
      EXPECT_EQ(row.judged, Judged::No) << "whole files carry no turn signs";
    } else {
      EXPECT_TRUE(row.line_reader && !row.read_file) << "read line by line";
    }
    judged += row.judged == Judged::Yes;
  }
  EXPECT_EQ(whole, 5);
  EXPECT_EQ(judged, 4);
  EXPECT_EQ(format_row(LogFormat::CopilotCli).judged, Judged::Yes);
  EXPECT_EQ(format_row(LogFormat::QwenCode).judged, Judged::No);
  EXPECT_EQ(format_row(LogFormat::GeminiCli).running, Running::Always);
  EXPECT_EQ(format_row(LogFormat::Codex).running, Running::WhenSignalled);
  EXPECT_EQ(format_row(LogFormat::Opencode).reread, Reread::EveryListing);
  EXPECT_EQ(format_row(LogFormat::Cline).reread, Reread::WhenChanged);
  EXPECT_TRUE(format_row(LogFormat::ClaudeCode).found_roots);
}

TEST(FormatRows, EachFollowedFileGetsItsOwnReaderState) {
  const FormatRow& kimi = format_row(LogFormat::KimiCli);
  const auto first = kimi.line_reader();
  const auto second = kimi.line_reader();
  ASSERT_TRUE(first->read(R"({"type":"llm.request","model":"k2"})"));
  const std::string record = R"({"type":"usage.record","usageScope":"turn","usage":{"output":1}})";
  EXPECT_EQ(first->read(record)->model, "k2");
  EXPECT_EQ(second->read(record)->model, "kimi-for-coding") << "the other file's request is not seen";

  // Stateless formats read each line alone.
  const auto claude = format_row(LogFormat::ClaudeCode).line_reader();
  EXPECT_TRUE(claude->read(R"({"type":"summary"})"));
  EXPECT_EQ(claude->read("not json"), std::nullopt);
}

}  // namespace
}  // namespace tracker_core::agent_logs
