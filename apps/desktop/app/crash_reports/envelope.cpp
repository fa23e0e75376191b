#include "apps/desktop/app/crash_reports/envelope.h"

#include <algorithm>
#include <chrono>

#include "apps/desktop/app/crash_reports/crash_reports.h"
#include "tracker-core/clock.h"
#include "tracker-core/json.h"
#include "tracker-core/unicode.h"

namespace quorvane_lib::crash_reports {
namespace {

using tracker_core::json::Out;

constexpr std::chrono::milliseconds TIMEOUT{30'000};

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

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

api::ApiConfig transport_config(const Dsn& dsn, const std::optional<std::filesystem::path>& trusted_ca) {
  api::ApiConfig config = api::ApiConfig::from_environment();
  config.origin = dsn.origin;
  if (trusted_ca) config.extra_ca_file = trusted_ca;
  return config;
}

std::expected<long, std::string> post_envelope(const api::Api& transport, const Dsn& dsn, const std::string& body) {
  std::string client = release_name();  // "name/version" rather than "name@version"
  std::replace(client.begin(), client.end(), '@', '/');
  api::Request request;
  request.method = api::Method::Post;
  request.url = dsn.envelope_url();
  request.content_type = "application/x-sentry-envelope";
  request.headers = {"X-Sentry-Auth: Sentry sentry_version=7, sentry_client=" + client +
                     ", sentry_key=" + dsn.public_key};
  request.body = body;
  request.timeout = TIMEOUT;
  request.success_body = api::SuccessBody::Skip;
  return transport.deliver(request);
}

}  // namespace quorvane_lib::crash_reports
