#include "tracker-core/sites.h"

#include <unicode/bytestream.h>
#include <unicode/idna.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "tracker-core/unicode.h"

namespace tracker_core::sites {

namespace {

using unicode::equals_ascii_ignoring_case;

constexpr std::size_t MAX_ADDRESS_BYTES = 2048;
constexpr std::size_t MAX_SITE_BYTES = 253;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_control(char32_t ch) { return ch <= 0x1F || (ch >= 0x7F && ch <= 0x9F); }

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// ---- Host parsing for the http and https schemes, after the WHATWG URL
// Standard. Only what decides the host is followed: the path, query and
// fragment of a special URL never make parsing fail.

// Saturates just past the IPv4 range, which is all the range checks need.
constexpr std::uint64_t IPV4_CAP = std::uint64_t{1} << 32;

// An IPv4 address part: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit = 0;
    if (is_ascii_digit(c)) digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    if (digit >= radix) return std::nullopt;
    value = value >= IPV4_CAP ? IPV4_CAP : value * radix + digit;
  }
  return value;
}

bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills the bytes the earlier parts left: 127.1 is 127.0.0.1.
  const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));

  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// Null when ICU could not make the mapper (its data missing, or no memory).
const icu::IDNA* uts46() {
  // Nontransitional, with the bidi and joiner checks and without the STD3
  // rules, as URL host parsing asks. The instance may be shared by threads.
  static const std::unique_ptr<icu::IDNA> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::IDNA> made(icu::IDNA::createUTS46Instance(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return idna.get();
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    bool punycode = false;
    for (auto label : split(domain, '.'))
      punycode = punycode || (label.size() >= 4 && equals_ascii_ignoring_case(label.substr(0, 4), "xn--"));
    if (!punycode) {
      std::string out = unicode::ascii_lower(domain);
      return out.empty() ? std::nullopt : std::optional(out);
    }
  }
  // Without the mapper no other host can be checked: it is no site.
  const icu::IDNA* idna = uts46();
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  icu::IDNAInfo info;
  UErrorCode status = U_ZERO_ERROR;
  idna->nameToASCII_UTF8(icu::StringPiece(domain.data(), static_cast<std::int32_t>(domain.size())), sink, info,
                         status);
  if (U_FAILURE(status)) return std::nullopt;
  // Hyphen placement and DNS lengths are not checked for URL hosts.
  constexpr std::uint32_t IGNORED = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                                    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  if ((info.getErrors() & ~IGNORED) != 0) return std::nullopt;
  if (out.empty()) return std::nullopt;
  return out;
}

bool is_forbidden_domain_byte(unsigned char c) {
  switch (c) {
    case '#': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^':
    case '|': case '%': case ' ':
      return true;
    default:
      return c <= 0x1F || c == 0x7F;
  }
}

int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The host of a special URL: a domain in its ASCII form or an IPv4 address in
// dotted form. An IPv6 ("[...]") host is given as none: its text never holds
// a "." and so can never be a site.
std::optional<std::string> parse_host(std::string_view input) {
  if (input.starts_with('[')) return std::nullopt;
  const std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char c : *ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

struct HttpUrl {
  std::string scheme;
  std::string host;
};

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Parses an absolute http or https URL far enough to know its host; none for
// a text that does not parse or has another scheme.
std::optional<HttpUrl> parse_http_url(std::string_view raw) {
  while (!raw.empty() && is_c0_or_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && is_c0_or_space(raw.back())) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  std::string_view rest = input;

  if (rest.empty() || !is_ascii_alpha(rest[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < rest.size() &&
         (is_ascii_alpha(rest[colon]) || is_ascii_digit(rest[colon]) || rest[colon] == '+' || rest[colon] == '-' ||
          rest[colon] == '.')) {
    ++colon;
  }
  if (colon >= rest.size() || rest[colon] != ':') return std::nullopt;
  HttpUrl url;
  url.scheme = unicode::ascii_lower(rest.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  rest.remove_prefix(colon + 1);

  // Special schemes skip any run of slashes and backslashes before the authority.
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const std::size_t authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
  }

  std::size_t host_end = authority.size();
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    else if (authority[i] == ']') in_brackets = false;
    else if (authority[i] == ':' && !in_brackets) {
      host_end = i;
      break;
    }
  }
  const std::string_view host = authority.substr(0, host_end);
  if (host.empty()) return std::nullopt;
  if (host_end < authority.size()) {
    std::uint32_t port = 0;
    for (char c : authority.substr(host_end + 1)) {
      if (!is_ascii_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      if (port > 65535) return std::nullopt;
    }
  }
  auto parsed = parse_host(host);
  if (!parsed) return std::nullopt;
  url.host = std::move(*parsed);
  return url;
}

}  // namespace

bool looks_like_address(std::string_view text) {
  const std::string_view rest = unicode::trim(text);
  if (rest.empty() || rest.size() > MAX_ADDRESS_BYTES) return false;
  for (std::size_t i = 0; i < rest.size();) {
    const auto d = unicode::decode(rest, i);
    if (unicode::is_white_space(d.ch) || is_control(d.ch)) return false;
    i += d.len;
  }

  std::string_view address = rest;
  if (const std::size_t sep = rest.find("://"); sep != std::string_view::npos) {
    const bool http = sep == 4 && equals_ascii_ignoring_case(rest.substr(0, 4), "http");
    const bool https = sep == 5 && equals_ascii_ignoring_case(rest.substr(0, 5), "https");
    if (!http && !https) return false;
    address = rest.substr(sep + 3);
  }

  std::string_view host = address.substr(0, address.find_first_of("#/?"));
  if (host.find('@') != std::string_view::npos) return false;
  if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos && colon + 1 < host.size()) {
    bool digits = true;
    for (char c : host.substr(colon + 1)) digits = digits && is_ascii_digit(c);
    if (digits) host = host.substr(0, colon);
  }

  const auto pieces = split(host, '.');
  if (pieces.size() < 2) return false;
  for (auto piece : pieces) {
    if (piece.empty()) return false;
    for (std::size_t i = 0; i < piece.size();) {
      const auto d = unicode::decode(piece, i);
      if (!(unicode::is_alphanumeric(d.ch) || d.ch == '-' || d.ch == '_')) return false;
      i += d.len;
    }
  }
  return true;
}

std::optional<std::string> site_from_address(std::string_view text) {
  const std::string_view trimmed = unicode::trim(text);
  if (!looks_like_address(trimmed)) return std::nullopt;
  const std::string address =
      trimmed.find("://") != std::string_view::npos ? std::string(trimmed) : "https://" + std::string(trimmed);
  auto url = parse_http_url(address);
  if (!url || (url->scheme != "https" && url->scheme != "http")) return std::nullopt;
  std::string host = unicode::ascii_lower(url->host);
  if (host.empty()) return std::nullopt;
  if (host.size() >= 4 && host.starts_with("www.")) host.erase(0, 4);
  if (host.find('.') == std::string::npos || host.size() > MAX_SITE_BYTES) return std::nullopt;
  return host;
}

}  // namespace tracker_core::sites
