#include "tracker-core/private.h"

#include <algorithm>

#include "tracker-core/json.h"
#include "tracker-core/unicode.h"

namespace tracker_core {

namespace {

std::string trimmed_lower(std::string_view text) { return unicode::lower(unicode::trim(text)); }

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = unicode::decode(text, i);
    if (!unicode::is_alphanumeric(d.ch)) {
      if (i > start) words.push_back(text.substr(start, i - start));
      start = i + d.len;
    }
    i += d.len;
  }
  if (i > start) words.push_back(text.substr(start, i - start));
  return words;
}

std::vector<std::string_view> split_at_spaces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(' ', start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace

bool PrivateNames::app_is_private(std::string_view name) const {
  const std::string n = trimmed_lower(name);
  return std::ranges::any_of(apps, [&](const std::string& entry) {
    return n.starts_with(entry) && (n.size() == entry.size() || n[entry.size()] == ' ');
  });
}

bool PrivateNames::site_is_private(std::string_view host) const {
  const std::string h = trimmed_lower(host);
  return std::ranges::any_of(sites, [&](const std::string& entry) {
    return h == entry || (h.size() > entry.size() && h.ends_with(entry) && h[h.size() - entry.size() - 1] == '.');
  });
}

bool PrivateNames::title_is_private(std::string_view title) const {
  const std::string lowered = unicode::lower(title);
  const auto words = words_of(lowered);
  for (const std::string& entry : apps) {
    // Empty pieces (from doubled, leading or trailing spaces) equal no word.
    const auto pieces = split_at_spaces(entry);
    if (pieces.size() > words.size()) continue;
    if (std::ranges::search(words, pieces).begin() != words.end()) return true;
  }
  return false;
}

bool read_json(json::Value v, PrivateNames& out, std::string& err) {
  json::Reader r(v);
  r.optional("apps", out.apps).optional("sites", out.sites);
  if (!r.ok()) err = r.error();
  return r.ok();
}

void to_json(json::Out& out, const PrivateNames& names) {
  out = json::Out::object();
  out["apps"] = names.apps;
  out["sites"] = names.sites;
}

}  // namespace tracker_core
