#include "tracker-core/reports.h"

#include <array>

#include "tracker-core/unicode.h"

namespace tracker_core::reports {

namespace {

constexpr std::string_view USER = "[user]";
constexpr std::string_view EMAIL = "[email]";

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Searching a lower-cased copy finds markers in any letter case. Its byte
// positions are used in the text itself, so the copy serves only when every
// character kept its length; otherwise the text is searched as it is.
std::string search_text_of(std::string_view text) {
  auto lowered = unicode::lower_in_place(text);
  return lowered ? std::move(*lowered) : std::string(text);
}

std::string hide_user_folders(std::string_view text) {
  static constexpr std::array<std::string_view, 3> markers = {"\\users\\", "/users/", "/home/"};
  const std::string search = search_text_of(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    std::size_t found = std::string::npos;
    std::size_t marker_len = 0;
    for (auto marker : markers) {
      const std::size_t at = search.find(marker, pos);
      if (at < found) found = at, marker_len = marker.size();
    }
    if (found == std::string::npos) break;
    const std::size_t run_start = found + marker_len;
    out.append(text.substr(pos, run_start - pos));
    // Tabs and carriage returns do not end the folder name.
    std::size_t run_end = text.find_first_of(" \"')/:\\\n", run_start);
    if (run_end == std::string_view::npos) run_end = text.size();
    if (run_end > run_start) out.append(USER);
    pos = run_end;
  }
  out.append(text.substr(pos));
  return out;
}

bool in_local_part(char c) { return is_ascii_alnum(c) || c == '%' || c == '+' || c == '-' || c == '.' || c == '_'; }
bool in_domain(char c) { return is_ascii_alnum(c) || c == '-' || c == '.'; }

std::string hide_email_addresses(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '@') {
      out += c;
      ++i;
      continue;
    }
    std::size_t local = 0;
    while (local < out.size() && in_local_part(out[out.size() - 1 - local])) ++local;
    std::size_t domain_end = i + 1;
    while (domain_end < text.size() && in_domain(text[domain_end])) ++domain_end;
    while (domain_end > i + 1 && text[domain_end - 1] == '.') --domain_end;
    const std::string_view domain = text.substr(i + 1, domain_end - (i + 1));
    if (local > 0 && !domain.empty() && domain.find('.') != std::string_view::npos && domain.front() != '.') {
      out.resize(out.size() - local);
      out.append(EMAIL);
      i = domain_end;
    } else {
      out += '@';
      ++i;
    }
  }
  return out;
}

std::string hide_account_name(std::string_view text, std::string_view account_name) {
  const std::string_view name = unicode::trim(account_name);
  if (unicode::char_count(name) < 3) return std::string(text);
  const auto lowered = unicode::lower_in_place(text);
  const std::string needle = lowered ? unicode::lower(name) : std::string(name);
  const std::string_view search = lowered ? std::string_view(*lowered) : text;

  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = search.find(needle, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out.append(USER);
    pos = at + needle.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string clean_report_text(std::string_view text, std::optional<std::string_view> account_name) {
  std::string cleaned = hide_email_addresses(hide_user_folders(text));
  if (account_name) cleaned = hide_account_name(cleaned, *account_name);
  return cleaned;
}

}  // namespace tracker_core::reports
