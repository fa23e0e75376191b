#pragma once
// The error-reporting service's side: its address (the DSN), the envelope a
// report travels in, and the HTTPS post that delivers it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/app/api/api.h"
#include "apps/desktop/app/crash_reports/report.h"

namespace quorvane_lib::crash_reports {

// "https://<public key>@<host>[:port][/<path>]/<project>"
struct Dsn {
  std::string text;
  std::string public_key;
  std::string origin;  // "https://host[:port]"
  std::string path;    // before the project, "" or "/<path>"
  std::string project;

  // Where envelopes are posted.
  std::string envelope_url() const;
};

// HTTPS only: reports are never sent in clear.
std::expected<Dsn, std::string> parse_dsn(std::string_view text);

// A header line, an item header line and the event, each ending in a line break.
std::string envelope(const Report& report, const Dsn& dsn, std::int64_t sent_at_ms);

// The API client's set-up, aimed at the service: the same TLS rules and
// certificates (QUORVANE_EXTRA_CA), with trusted_ca trusted besides them.
api::ApiConfig transport_config(const Dsn& dsn, const std::optional<std::filesystem::path>& trusted_ca);

// Posts an envelope over the API client's transport (certificate checks on,
// no redirects); the HTTP status of the answer, or why there was none.
std::expected<long, std::string> post_envelope(const api::Api& transport, const Dsn& dsn, const std::string& body);

}  // namespace quorvane_lib::crash_reports
