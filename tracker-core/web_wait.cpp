#include "tracker-core/web_wait.h"

#include <algorithm>

#include "tracker-core/json.h"

namespace tracker_core {
namespace {

// The same host, or a sub-domain of it.
bool on_site(std::string_view host, std::string_view site) {
  if (host == site) return true;
  return host.size() > site.size() && host.ends_with(site) && host[host.size() - site.size() - 1] == '.';
}

}  // namespace

bool read_json(json::Value v, WebAiSite& out, std::string& err) {
  json::Reader r(v, {"site", "id", "name"});
  r.required("id", out.id).required("site", out.site).required("name", out.name);
  if (!r.ok()) err = r.error();
  return r.ok();
}

void to_json(json::Out& out, const WebAiSite& site) {
  out = json::Out::object();
  out["site"] = site.site;
  out["id"] = site.id;
  out["name"] = site.name;
}

std::optional<WebAiSite> WebWaitJudge::judge(const platform::Sample& sample, std::optional<std::uint64_t> idle,
                                             const std::vector<WebAiSite>& sites) {
  const WebAiSite* matched = nullptr;
  if (sample.foreground && sample.foreground->site) {
    const std::string& host = *sample.foreground->site;
    const auto it = std::ranges::find_if(sites, [&](const WebAiSite& s) { return on_site(host, s.site); });
    if (it != sites.end()) matched = &*it;
  }
  // A browser playing sound (a player without a name) is not quiet.
  const bool browser_sound =
      std::ranges::any_of(sample.audio_players, [](const platform::MicUser& p) { return !p.name.has_value(); });
  const bool quiet = idle && *idle >= QUIET_IDLE_SECONDS && !browser_sound;

  const std::optional<std::string_view> front =
      matched ? std::optional<std::string_view>(matched->site) : std::nullopt;
  if (!wait_.judge(sample, front, quiet)) return std::nullopt;
  return *matched;
}

}  // namespace tracker_core
