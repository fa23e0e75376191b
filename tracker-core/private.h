#pragma once
// The user's private programs and sites, hidden in screenshots.

#include <string>
#include <string_view>
#include <vector>

#include "tracker-core/json_fwd.h"

namespace tracker_core {

struct PrivateNames {
  // Program names; also matched against window titles.
  std::vector<std::string> apps;
  // Host names.
  std::vector<std::string> sites;

  // Entries are compared byte for byte as stored; only the tested text is
  // trimmed and lower-cased, so an entry holding a capital never matches.

  // An entry is the whole trimmed, lower-cased name or a prefix of it that a
  // space follows ("mail app" covers "Mail App Beta", not "Mail Apps").
  bool app_is_private(std::string_view name) const;
  // An entry is the host or a domain the host is under.
  bool site_is_private(std::string_view host) const;
  // An entry, split at spaces, is a run of consecutive words of the title
  // (words: runs of letters and numbers).
  bool title_is_private(std::string_view title) const;

  friend bool operator==(const PrivateNames&, const PrivateNames&) = default;
};

// {"apps":[...],"sites":[...]}; missing keys are empty lists.
bool read_json(json::Value v, PrivateNames& out, std::string& err);
void to_json(json::Out& out, const PrivateNames& names);

}  // namespace tracker_core
