#include "tracker-core/try.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct Error {
  std::string message;
};

std::expected<int, Error> number(bool ok) {
  if (!ok) return std::unexpected(Error{"no number"});
  return 20;
}

std::expected<void, Error> check(bool ok) {
  if (!ok) return std::unexpected(Error{"check failed"});
  return {};
}

std::expected<int, Error> twice_plus_one(bool number_ok, bool check_ok, int& steps) {
  const int n = TRY(number(number_ok));
  ++steps;
  TRY(check(check_ok));
  ++steps;
  return 2 * n + 1;
}

std::expected<std::unique_ptr<int>, Error> owned() { return std::make_unique<int>(7); }

std::expected<int, Error> move_only() {
  std::unique_ptr<int> p = TRY(owned());
  return *p;
}

TEST(Try, ForwardsTheFirstErrorAndStopsThere) {
  struct Case {
    bool number_ok, check_ok;
    int steps;
    std::string error;  // empty: succeeds with 41
  };
  for (const Case& c : {Case{true, true, 2, ""}, Case{false, true, 0, "no number"},
                        Case{true, false, 1, "check failed"}}) {
    int steps = 0;
    auto r = twice_plus_one(c.number_ok, c.check_ok, steps);
    EXPECT_EQ(steps, c.steps);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, 41);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

TEST(Try, MovesTheValueOut) { EXPECT_EQ(move_only(), 7); }

}  // namespace
