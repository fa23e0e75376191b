#include "apps/desktop/app/crash_reports/envelope.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "apps/desktop/app/crash_reports/crash_reports.h"
#include "tracker-core/clock.h"
#include "tracker-core/json.h"
#include "tracker-core/unicode.h"

namespace quorvane_lib::crash_reports {
namespace {

using tracker_core::json::Out;

constexpr long CONNECT_TIMEOUT_MS = 10'000;
constexpr long TIMEOUT_MS = 30'000;

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string Dsn::envelope_url() const { return origin + path + "/api/" + project + "/envelope/"; }

std::expected<Dsn, std::string> parse_dsn(std::string_view text) {
  constexpr std::string_view scheme = "https://";
  if (!tracker_core::unicode::equals_ascii_ignoring_case(text.substr(0, scheme.size()), scheme))
    return std::unexpected("the address is not an https address");
  const std::string_view rest = text.substr(scheme.size());
  const auto at = rest.find('@');
  const auto slash = rest.find('/');
  if (at == std::string_view::npos || (slash != std::string_view::npos && slash < at))
    return std::unexpected("the address has no public key");
  // An old-style "key:secret" keeps only the key.
  const std::string_view key = rest.substr(0, std::min(rest.find(':'), at));
  const std::string_view host =
      rest.substr(at + 1, slash == std::string_view::npos ? std::string_view::npos : slash - at - 1);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  while (path.ends_with('/')) path.remove_suffix(1);
  const auto last = path.rfind('/');
  const std::string_view project = last == std::string_view::npos ? std::string_view() : path.substr(last + 1);
  if (key.empty()) return std::unexpected("the address has no public key");
  if (host.empty() || host.find_first_of("?#") != std::string_view::npos)
    return std::unexpected("the address has no host");
  if (!all_digits(project)) return std::unexpected("the address has no project number");

  Dsn dsn;
  dsn.text = std::string(text);
  dsn.public_key = std::string(key);
  dsn.origin = "https://" + std::string(host);
  dsn.path = std::string(path.substr(0, last));
  dsn.project = std::string(project);
  return dsn;
}

std::string envelope(const Report& report, const Dsn& dsn, std::int64_t sent_at_ms) {
  const std::string payload = tracker_core::json::write(to_json(report));
  const Out header{{"event_id", report.event_id}, {"dsn", dsn.text}, {"sent_at", tracker_core::iso_utc(sent_at_ms)}};
  const Out item{{"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};
  return tracker_core::json::write(header) + "\n" + tracker_core::json::write(item) + "\n" + payload + "\n";
}

std::expected<long, std::string> post_envelope(const Dsn& dsn, const std::string& body,
                                               const std::optional<std::filesystem::path>& trusted_ca) {
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return std::unexpected("the HTTP client could not start");
  const std::string url = dsn.envelope_url();
  std::string client = release_name();  // "name/version" rather than "name@version"
  std::replace(client.begin(), client.end(), '@', '/');
  const std::string auth =
      "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=" + client + ", sentry_key=" + dsn.public_key;
  curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/x-sentry-envelope");
  list = curl_slist_append(list, auth.c_str());
  std::unique_ptr<curl_slist, CurlFree> headers(list);
  char error[CURL_ERROR_SIZE] = {};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (trusted_ca) {
    curl_easy_setopt(c, CURLOPT_CAINFO, trusted_ca->c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, TIMEOUT_MS);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return std::unexpected(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace quorvane_lib::crash_reports
