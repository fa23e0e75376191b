#include "apps/desktop/app/updates/updater.h"

#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "apps/desktop/app/api/api.h"
#include "apps/desktop/app/shell_port.h"
#include "apps/desktop/app/updates/plan.h"
#include "apps/desktop/app/updates/self_update.h"
#include "tracker-core/json.h"
#include "tracker-core/json_records.h"
#include "tracker-core/try.h"
#include "tracker-core/unicode.h"

namespace quorvane_lib::updates {
namespace {

namespace json = tracker_core::json;

constexpr std::string_view HTTPS = "https://";
// How much of an offered version that is no version number a failure shows.
constexpr std::size_t VERSION_SHOWN_CHARS = 64;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find('.');
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A version's numbers and its pre-release identifiers (empty: a release).
struct SemVer {
  plan::Numbers numbers;
  std::vector<std::string_view> pre;
};

std::optional<SemVer> semver(std::string_view text) {
  const auto numbers = plan::numbers(text);
  if (!numbers) return std::nullopt;
  text = text.substr(0, text.find('+'));  // build metadata does not rank
  SemVer v{*numbers, {}};
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = split_dots(text.substr(dash + 1));
    for (std::string_view id : v.pre)
      if (id.empty()) return std::nullopt;
  }
  return v;
}

// Numeric identifiers rank below the others and compare as numbers.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = all_digits(a);
  const bool nb = all_digits(b);
  if (na && nb) {
    const auto trim = [](std::string_view s) { return s.substr(std::min(s.find_first_not_of('0'), s.size())); };
    a = trim(a);
    b = trim(b);
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (const auto c = a.numbers <=> b.numbers; c != 0) return c;
  // A pre-release ranks below its release.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i)
    if (const auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  return a.pre.size() <=> b.pre.size();
}

std::string machine_name() {
  utsname names{};
  if (::uname(&names) != 0) return "unknown";
  return names.machine;
}

}  // namespace

std::string endpoint_address(std::string_view origin, std::string_view target, std::string_view arch,
                             std::string_view version) {
  std::string address = std::string(origin) + std::string(ENDPOINT_PATH);
  replace_all(address, "{{target}}", target);
  replace_all(address, "{{arch}}", arch);
  replace_all(address, "{{current_version}}", version);
  return address;
}

std::optional<bool> newer(std::string_view version, std::string_view than) {
  const auto a = semver(version);
  const auto b = semver(than);
  if (!a || !b) return std::nullopt;
  return compare(*a, *b) > 0;
}

bool read_json(json::Value v, Offer& out, std::string& err) {
  if (!json::is_record(v, "Offer", err)) return false;
  json::Reader r(v);
  r.required("version", out.version).optional("notes", out.notes).required("url", out.url)
      .required("signature", out.signature);
  if (!json::done(r, err)) return false;
  if (!out.url.starts_with(HTTPS)) {
    err = "the package's address isn't HTTPS";
    return false;
  }
  return true;
}

PlatformUpdater::PlatformUpdater(const api::Api& api, ShellPort& shell, std::string running_version)
    : api_(api), shell_(shell), running_version_(std::move(running_version)) {}

std::expected<std::optional<Offer>, CheckError> PlatformUpdater::check(std::chrono::milliseconds timeout) {
  // Nothing could install, so nothing is fetched.
  if (const auto program = self_update::program_path()) {
    if (auto why = self_update::cannot_replace(*program))
      return std::unexpected(CheckError{CheckError::Kind::Off, std::move(*why)});
  }
  std::string origin = api_.base();
  if (origin.ends_with(api::API_PATH)) origin.resize(origin.size() - api::API_PATH.size());
  if (!origin.starts_with(HTTPS) || origin.size() == HTTPS.size())
    return std::unexpected(CheckError{CheckError::Kind::Off, "the update address isn't HTTPS: " + origin});

  api::Request request;
  request.url = endpoint_address(origin, "linux", machine_name(), running_version_);
  request.timeout = timeout;
  auto answer = api_.send(request);
  if (!answer) return std::unexpected(CheckError{CheckError::Kind::Failed, answer.error().text()});
  // No content: no update.
  if (answer->status == 204 || (answer->body_complete && answer->body.empty())) return std::nullopt;
  if (!answer->body_complete)
    return std::unexpected(CheckError{CheckError::Kind::Failed, "the answer was cut off"});
  auto offer = json::parse<Offer>(answer->body);
  if (!offer)
    return std::unexpected(CheckError{CheckError::Kind::Unusable, "the answer can't be read: " + offer.error().message});
  const auto is_newer = newer(offer->version, running_version_);
  if (!is_newer) {
    return std::unexpected(CheckError{
        CheckError::Kind::Unusable,
        "the offered version " + tracker_core::unicode::shortened(offer->version, VERSION_SHOWN_CHARS) +
            " isn't a version number"});
  }
  if (!*is_newer) return std::nullopt;
  return std::move(*offer);
}

std::expected<std::string, std::string> PlatformUpdater::download(const Offer& offer, std::chrono::milliseconds timeout,
                                                                  const Progress& progress) {
  if (!offer.url.starts_with(HTTPS)) return std::unexpected("the package's address isn't HTTPS");
  api::Request request;
  request.url = offer.url;
  request.timeout = timeout;
  std::string bytes;
  bool too_large = false;
  const auto done = api_.download(request, [&](std::string_view piece, std::optional<std::uint64_t> size) {
    // Neither the announced size nor the stream itself is taken at its word.
    if ((size && *size > plan::MAX_PACKAGE_BYTES) || piece.size() > plan::MAX_PACKAGE_BYTES - bytes.size()) {
      too_large = true;
      return false;
    }
    if (bytes.empty() && size) bytes.reserve(static_cast<std::size_t>(*size));
    bytes.append(piece);
    if (progress) progress(piece.size(), size);
    return true;
  });
  if (too_large) return std::unexpected("the package is larger than a package may be");
  if (!done) return std::unexpected(done.error().text());
  return bytes;
}

std::optional<std::string> PlatformUpdater::cannot_run(std::string_view bytes) const {
  const auto running = self_update::own_header();
  // Not known here: the install itself refuses the package then.
  if (!running) return std::nullopt;
  return self_update::foreign_program(bytes, *running);
}

std::expected<void, std::string> PlatformUpdater::install(std::string_view bytes) {
  auto path = TRY(self_update::program_path());
  const std::string running = TRY(self_update::own_header());
  if (auto problem = self_update::foreign_program(bytes, running)) return std::unexpected(std::move(*problem));
  TRY(self_update::place_new_version(path, bytes));
  // The program starts again from its own file, and tries the new version.
  installed_ = std::move(path);
  return {};
}

void PlatformUpdater::restart() {
  if (!installed_) return;  // nothing new to start
  self_update::relaunch_at_exit(*installed_);
  shell_.exit(0);
}

}  // namespace quorvane_lib::updates
