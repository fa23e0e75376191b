#pragma once
// Waiting on an AI web site: a pause while such a site is in front, soon
// after the person used it, counts as a wait on its answer. Held and called
// by the tracker thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tracker-core/json_fwd.h"
#include "tracker-core/platform.h"
#include "tracker-core/sticky_wait.h"

namespace tracker_core {

// One entry of the company's list of AI web sites.
struct WebAiSite {
  std::string id;
  std::string site;  // host name; its sub-domains count too
  std::string name;

  friend bool operator==(const WebAiSite&, const WebAiSite&) = default;
};

// An object, or a list of three texts: site, id, name.
bool read_json(json::Value v, WebAiSite& out, std::string& err);
// Written as an object: site, id, name.
void to_json(json::Out& out, const WebAiSite& site);

// A quiet page of a listed site is busy answering.
class WebWaitJudge {
 public:
  static constexpr std::uint64_t QUIET_IDLE_SECONDS = 15;

  // The site waited on now, or none. idle: whole seconds since the last
  // input; without it the page is never taken as quiet.
  std::optional<WebAiSite> judge(const platform::Sample& sample, std::optional<std::uint64_t> idle,
                                 const std::vector<WebAiSite>& sites);
  void reset() { wait_.reset(); }

 private:
  StickyWait wait_;
};

}  // namespace tracker_core
