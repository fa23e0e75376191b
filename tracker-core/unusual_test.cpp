#include "tracker-core/unusual.h"

#include <gtest/gtest.h>

namespace tracker_core {
namespace {

TEST(UnusualReason, TextsRoundTripAndNothingElseParses) {
  for (auto r : {UnusualReason::ProgramInput, UnusualReason::MachineInput, UnusualReason::PointerOnly,
                 UnusualReason::SingleKeys}) {
    EXPECT_EQ(parse_unusual_reason(to_text(r)), r);
  }
  EXPECT_EQ(to_text(UnusualReason::PointerOnly), "pointer_only");
  for (std::string_view bad : {"", "Program_input", "program_input ", "single_key", "null"}) {
    EXPECT_EQ(parse_unusual_reason(bad), std::nullopt) << bad;
  }
}

TEST(UnusualReason, JsonIsTextOrNull) {
  json::Out o;
  o["unusual"] = reason_json(UnusualReason::SingleKeys);
  o["none"] = reason_json(std::nullopt);
  EXPECT_EQ(json::write(o), R"({"unusual":"single_keys","none":null})");
}

}  // namespace
}  // namespace tracker_core
