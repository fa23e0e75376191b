#include "apps/desktop/app/shell/page_scheme.h"

#include <gtest/gtest.h>

namespace quorvane_lib::shell {
namespace {

TEST(PageAddress, OnlyThePagesOwnOriginIsNavigable) {
  struct Case {
    const char* uri;
    bool page;
  } cases[] = {
      {"quorvane://app/index.html", true},
      {"quorvane://app/index.html?window=note", true},
      {"quorvane://app", true},
      {"quorvane://apple/index.html", false},
      {"quorvane://other/index.html", false},
      {"https://app.quorvane.example/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_page_address(c.uri), c.page) << c.uri;
}

}  // namespace
}  // namespace quorvane_lib::shell
