#include "tracker-macos/browsers.h"

#include <gtest/gtest.h>

namespace tracker_macos::browsers {
namespace {

TEST(Browsers, ListedIdentifiersAndTheirDottedVariants) {
  struct Case {
    std::string_view id;
    bool browser;
  } cases[] = {
      {"com.apple.Safari", true},
      {"com.google.Chrome", true},
      {"com.google.Chrome.canary", true},
      {"com.google.Chrome.helper", true},
      {"com.google.Chromex", false},
      {"com.google.chrom", false},
      {"org.mozilla.firefox", true},
      {"org.mozilla.firefoxdeveloperedition", true},
      {"net.mullvad.mullvadbrowser", true},
      {"company.thebrowser.Browser", true},
      {"com.apple.SafariTechnologyPreview", true},
      {"COM.BRAVE.BROWSER", true},
      {"com.apple.mail", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_browser(c.id), c.browser) << c.id;
}

}  // namespace
}  // namespace tracker_macos::browsers
