#include "tracker-core/engine_records.h"

#include <gtest/gtest.h>

#include "tracker-core/json.h"

namespace tracker_core {
namespace {

TEST(EngineRecordTexts, RoundTripAndRejectOthers) {
  for (auto r : {EndReason::Ended, EndReason::AutoEnded}) EXPECT_EQ(parse_end_reason(to_text(r)), r);
  for (auto p : {Phase::NotWorking, Phase::Working, Phase::OnBreak, Phase::InMeeting})
    EXPECT_EQ(parse_phase(to_text(p)), p);
  EXPECT_EQ(to_text(EndReason::AutoEnded), "auto_ended");
  EXPECT_EQ(json::write(json::Out(Phase::InMeeting)), "\"in_meeting\"");
  EXPECT_FALSE(parse_end_reason("auto-ended"));
  EXPECT_FALSE(parse_phase(""));
}

TEST(EngineRecordTexts, AwayIsWrittenWithItsKeys) {
  EXPECT_EQ(json::write(json::Out(Away{1'000, 61'000})), R"({"fromMs":1000,"toMs":61000})");
}

}  // namespace
}  // namespace tracker_core
