#include "tracker-macos/browsers.h"

#include <array>
#include <string>

#include "tracker-core/unicode.h"

namespace tracker_macos::browsers {
namespace {

constexpr std::array<std::string_view, 22> BROWSERS{
    "com.apple.safari",
    "com.apple.safaritechnologypreview",
    "com.google.chrome",
    "com.microsoft.edgemac",
    "com.brave.browser",
    "company.thebrowser.browser",
    "company.thebrowser.dia",
    "com.operasoftware.opera",
    "com.vivaldi.vivaldi",
    "org.chromium.chromium",
    "ai.perplexity.comet",
    "com.naver.whale",
    "com.duckduckgo.macos.browser",
    "com.kagi.kagimacos",
    "org.mozilla.firefox",
    "org.mozilla.firefoxdeveloperedition",
    "org.mozilla.nightly",
    "app.zen-browser.zen",
    "io.gitlab.librewolf-community",
    "net.waterfox.waterfox",
    "one.ablaze.floorp",
    "net.mullvad.mullvadbrowser",
};

}  // namespace

bool is_browser(std::string_view bundle_id) {
  const std::string id = tracker_core::unicode::ascii_lower(bundle_id);
  for (std::string_view entry : BROWSERS) {
    if (id == entry) return true;
    if (id.size() > entry.size() && id.starts_with(entry) && id[entry.size()] == '.') return true;
  }
  return false;
}

}  // namespace tracker_macos::browsers
