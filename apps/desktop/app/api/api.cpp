#include "apps/desktop/app/api/api.h"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <time.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "apps/desktop/app/store/queue.h"
#include "apps/desktop/app/store/quick_notes.h"
#include "tracker-core/checked.h"
#include "tracker-core/file.h"
#include "tracker-core/json.h"
#include "tracker-core/log.h"
#include "tracker-core/names.h"
#include "tracker-core/try.h"
#include "tracker-core/unicode.h"

// Set by the build for this file alone.
#ifndef QUORVANE_APP_VERSION
#error "QUORVANE_APP_VERSION is not set"
#endif
#ifndef QUORVANE_API_ORIGIN_BUILD
#error "QUORVANE_API_ORIGIN_BUILD is not set"
#endif
#ifndef QUORVANE_DASHBOARD_BUILD
#error "QUORVANE_DASHBOARD_BUILD is not set"
#endif

namespace quorvane_lib::api {
namespace {

constexpr std::string_view TARGET = "quorvane_lib::api";
constexpr std::string_view VERSION = QUORVANE_APP_VERSION;
constexpr std::int64_t CLIENT_TIMEOUT_S = 20;
constexpr std::size_t SKIPPED_BODY_LIMIT = 64 * 1024;
// A certificate file beyond this is no certificate file.
constexpr std::size_t MAX_EXTRA_CA_BYTES = 4 * 1024 * 1024;

using Out = json::Out;

// Which answer bodies a request keeps; a skipped one is read past.
enum class ReadBodies { All, ErrorsOnly, None };

// What came back of one request.
struct Transfer {
  CURLcode code = CURLE_OK;
  std::string error;          // the transport failure, for the log
  bool own_fault = false;     // the failure is this PC's: its certificates can't be read
  bool head_arrived = false;  // a final answer head (status 200 or above, or a 3xx, 4xx, 5xx) came in full
  bool request_sent = false;  // a connection was made and the request went out on it
  std::uint16_t status = 0;
  std::int64_t head_ms = 0;
  std::string body;
  bool want_success_body = true;
  bool want_error_body = true;
  std::size_t skipped = 0;  // bytes of a body nobody reads
  const tracker_core::Clock* clock = nullptr;
  const Api::Pieces* pieces = nullptr;     // takes a success body instead of memory
  std::optional<std::uint64_t> announced;  // the answer's Content-Length, when above 0

  bool success() const { return status >= 200 && status <= 299; }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK": a new head begins (an interim 1xx head came before).
    t.head_arrived = false;
    t.status = 0;
    t.announced.reset();
    const auto space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4) {
      unsigned status = 0;
      bool digits = true;
      for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') digits = false;
        status = status * 10 + static_cast<unsigned>(line[i] - '0');
      }
      if (digits) t.status = static_cast<std::uint16_t>(status);
    }
  } else if (line.size() > 15 && tracker_core::unicode::ascii_lower(line.substr(0, 15)) == "content-length:") {
    std::string_view value = line.substr(15);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    std::uint64_t size = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), size);
    if (ec == std::errc{} && end == value.data() + value.size() && size > 0) t.announced = size;
  } else if ((line == "\r\n" || line == "\n") && t.status >= 200) {
    t.head_arrived = true;
    t.head_ms = t.clock->wall_ms();
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!(t.success() ? t.want_success_body : t.want_error_body)) {
    // A short body nobody reads is let through so that the connection can
    // serve the next call; a long one ends the transfer.
    t.skipped += n;
    return t.skipped > SKIPPED_BODY_LIMIT ? 0 : n;
  }
  if (t.pieces && t.success()) return (*t.pieces)(std::string_view(data, n), t.announced) ? n : 0;
  t.body.append(data, n);
  return n;
}

// Called often while a download runs and about once a second while nothing
// arrives: the taker hears of a stalled transfer too, with an empty piece.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.pieces || !t.head_arrived || !t.success()) return 0;
  return (*t.pieces)(std::string_view(), t.announced) ? 0 : 1;
}

// Why OpenSSL could not do what it was last asked: the first error it
// queued (a system error as the system words it), the queue emptied.
std::string openssl_problem() {
  const unsigned long first = ERR_peek_error();
  std::string why = first == 0                  ? std::string("unknown error")
                    : ERR_SYSTEM_ERROR(first)   ? std::string(std::strerror(ERR_GET_REASON(first)))
                    : ERR_reason_error_string(first) ? std::string(ERR_reason_error_string(first))
                                                     : "OpenSSL error " + std::to_string(first);
  ERR_clear_error();
  return why;
}

// The certificates a connection trusts: the system's (where curl would read
// them) and the extra ones, read once for the client's life (a bundle
// updated meanwhile counts from the next start): curl reads the system's
// bundle anew for every new connection, about 30 ms of CPU, and the
// server's idle connections rarely last from one sync pass to the next.
struct Trust {
  std::string bundle;  // curl's default file, empty for none
  std::string folder;  // curl's default hashed folder, empty for none
  std::vector<X509*> extra;

  ~Trust() {
    if (store_) X509_STORE_free(store_);
    for (X509* ca : extra) X509_free(ca);
  }

  // The store, read on first use; while the system's certificates can't be
  // read, why not (naming the file), and they are tried again on the next
  // connection.
  std::expected<X509_STORE*, std::string> store() const {
    std::lock_guard lock(mutex_);
    if (!store_) store_ = TRY(read());
    return store_;
  }

 private:
  mutable std::mutex mutex_;
  mutable X509_STORE* store_ = nullptr;

  std::expected<X509_STORE*, std::string> read() const {
    X509_STORE* s = X509_STORE_new();
    if (!s) return std::unexpected("out of memory for the certificates");
    std::optional<std::string> problem;
    if (!bundle.empty() && X509_STORE_load_file(s, bundle.c_str()) != 1) {
      problem = "the system's certificates can't be read from " + bundle + ": " + openssl_problem();
    } else if (!folder.empty() && X509_STORE_load_path(s, folder.c_str()) != 1) {
      problem = "the system's certificate folder " + folder + " can't be read: " + openssl_problem();
    }
    for (X509* ca : extra) X509_STORE_add_cert(s, ca);
    // As curl sets them on the store it fills itself.
    X509_STORE_set_flags(s, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    // A certificate already in the store is not a failure.
    ERR_clear_error();
    if (!problem) return s;
    X509_STORE_free(s);
    return std::unexpected(std::move(*problem));
  }
};

// What the TLS set-up of one transfer reaches: the client's certificates,
// and where it says why they could not be used.
struct TrustUse {
  const Trust* trust;
  std::string problem;
};

CURLcode use_trust(CURL*, void* ssl_ctx, void* user) {
  auto& use = *static_cast<TrustUse*>(user);
  auto store = use.trust->store();
  if (!store) {
    use.problem = std::move(store.error());
    // What curl itself answers when the system's certificates can't be read.
    return CURLE_SSL_CACERT_BADFILE;
  }
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), *store);
  return CURLE_OK;
}

// As an HTML form encodes: letters, digits and "*-._" stay, a space becomes
// "+", every other byte is percent-encoded.
std::string form_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

// A header value must not break its line.
bool fits_header(std::string_view value) {
  for (const char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

Request json_request(Method method, std::string url, std::optional<std::string> token, const Out& body,
                     SuccessBody success_body = SuccessBody::Read) {
  Request r;
  r.method = method;
  r.url = std::move(url);
  r.token = std::move(token);
  r.content_type = "application/json";
  r.body = json::write(body);
  r.success_body = success_body;
  return r;
}

Request bare_request(Method method, std::string url, std::string token, SuccessBody success_body) {
  Request r;
  r.method = method;
  r.url = std::move(url);
  r.token = std::move(token);
  r.success_body = success_body;
  return r;
}

Out device_json(const std::string& name) {
  Out d = Out::object();
  d["name"] = name;
  d["platform"] = "macos";
  d["appVersion"] = VERSION;
  return d;
}

std::optional<std::string> trimmed(std::string_view text) {
  const std::string_view t = tracker_core::unicode::trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

// ---- Small functions ------------------------------------------------------

std::int64_t system_now_ms() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  const std::int64_t ms = tracker_core::checked::sat_mul<std::int64_t>(ts.tv_sec, 1000);
  return tracker_core::checked::sat_add<std::int64_t>(ms, ts.tv_nsec / 1'000'000);
}

const SystemNowClock& SystemNowClock::instance() {
  static const SystemNowClock clock;
  return clock;
}

std::string dashboard_of_build() { return QUORVANE_DASHBOARD_BUILD; }

std::int64_t clock_offset(std::int64_t server_ms, std::int64_t sent_ms, std::int64_t head_ms) {
  std::int64_t middle = 0;
  if ((sent_ms < 0) != (head_ms < 0)) {
    middle = (sent_ms + head_ms) / 2;  // opposite signs cannot overflow
  } else {
    // Halves of the same sign, and their remainders, add up to the halved
    // sum rounded toward zero.
    middle = sent_ms / 2 + head_ms / 2 + (sent_ms % 2 + head_ms % 2) / 2;
  }
  return tracker_core::checked::sat_sub(server_ms, middle);
}

std::int64_t note_picture_timeout_s(std::size_t size) {
  return 30 + static_cast<std::int64_t>(std::min<std::size_t>(size / 50000, 570));
}

ApiConfig ApiConfig::from_environment() {
  ApiConfig config;
  const char* origin = std::getenv("QUORVANE_API_ORIGIN");
  config.origin = origin && *origin ? origin : QUORVANE_API_ORIGIN_BUILD;
  const char* ca = std::getenv("QUORVANE_EXTRA_CA");
  if (ca && *ca) config.extra_ca_file = ca;
  return config;
}

bool read_json(json::Value v, Answer& out, std::string& err) {
  if (v.is_array() && v.get_array().value_unsafe().size() != 3) {
    err = "not three values";
    return false;
  }
  json::Reader r(v, {"token", "twoFactorRequired", "trustToken"});
  r.optional("token", out.token).optional("twoFactorRequired", out.two_factor_required).optional("trustToken", out.trust_token);
  if (!r.ok()) err = r.error();
  return r.ok();
}

// ---- The client -------------------------------------------------------------

struct Api::Impl {
  std::string base;
  std::chrono::milliseconds second{1000};
  const tracker_core::Clock* clock = nullptr;
  std::optional<std::string> broken;  // why the client could not be built as asked

  Trust trust;
  CURLSH* share = nullptr;
  CURL* prototype = nullptr;  // every request starts as a copy of it
  mutable std::mutex prototype_mutex;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

  ~Impl() {
    if (prototype) curl_easy_cleanup(prototype);
    if (share) curl_share_cleanup(share);
  }

  std::optional<std::string> load_cas(const ApiConfig& config);
  std::optional<std::string> build(const ApiConfig& config);
  Transfer perform(const Request& request, ReadBodies read, const Pieces* pieces = nullptr) const;
  std::expected<Transfer, ApiError> exchange(const Request& request) const;

  std::chrono::milliseconds seconds(std::int64_t n) const { return second * n; }
  std::string url(std::string_view path) const { return base + std::string(path); }
};

std::optional<std::string> Api::Impl::load_cas(const ApiConfig& config) {
  // Each text, with what it is called when it holds nothing.
  std::vector<std::pair<std::string, std::string>> texts;
  if (config.extra_ca_pem) texts.emplace_back(*config.extra_ca_pem, "the extra certificates");
  if (config.extra_ca_file) {
    const std::string name = "the extra certificate file " + config.extra_ca_file->string();
    auto opened = tracker_core::file::open_read(*config.extra_ca_file, tracker_core::file::Follow::Yes);
    auto text = opened ? tracker_core::file::read_all(*opened, MAX_EXTRA_CA_BYTES)
                       : tracker_core::file::Result<std::string>(std::unexpected(opened.error()));
    if (!text) return "couldn't read " + name + ": " + text.error().message();
    texts.emplace_back(std::move(*text), name);
  }
  for (const auto& [pem, name] : texts) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return "out of memory";
    std::size_t found = 0;
    while (X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      trust.extra.push_back(ca);
      ++found;
    }
    BIO_free(bio);
    ERR_clear_error();
    if (found == 0) return name + " holds no PEM certificate";
  }
  return std::nullopt;
}

std::optional<std::string> Api::Impl::build(const ApiConfig& config) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return std::string("libcurl: ") + curl_easy_strerror(global);
  if (auto problem = load_cas(config)) return problem;

  // Requests share connections, TLS sessions and name lookups.
  share = curl_share_init();
  if (!share) return std::string("libcurl: no share handle");
  const auto lock = [](CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].lock();
  };
  const auto unlock = [](CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].unlock();
  };
  CURLSHcode sc = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +lock);
  if (sc == CURLSHE_OK) sc = curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +unlock);
  if (sc == CURLSHE_OK) sc = curl_share_setopt(share, CURLSHOPT_USERDATA, this);
  for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
    if (sc == CURLSHE_OK) sc = curl_share_setopt(share, CURLSHOPT_SHARE, data);
  }
  if (sc != CURLSHE_OK) return std::string("libcurl: ") + curl_share_strerror(sc);

  prototype = curl_easy_init();
  if (!prototype) return std::string("libcurl: no handle");
  const std::string agent = "Quorvane/" + std::string(VERSION);
  CURLcode c = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (c == CURLE_OK) c = curl_easy_setopt(prototype, option, value);
  };
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_USERAGENT, agent.c_str());
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(seconds(CLIENT_TIMEOUT_S).count()));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The system's certificates come from the one store read for all
  // connections, so curl is told to read none itself.
  const auto default_of = [&](CURLINFO info) {
    char* path = nullptr;
    if (c == CURLE_OK) c = curl_easy_getinfo(prototype, info, &path);
    return std::string(path ? path : "");
  };
  trust.bundle = default_of(CURLINFO_CAINFO);
  trust.folder = default_of(CURLINFO_CAPATH);
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  if (config.system_ca_file) trust.bundle = config.system_ca_file->string();
  set(CURLOPT_SSL_CTX_FUNCTION, &use_trust);
  if (c != CURLE_OK) return std::string("libcurl: ") + curl_easy_strerror(c);
  return std::nullopt;
}

Transfer Api::Impl::perform(const Request& request, ReadBodies read, const Pieces* pieces) const {
  Transfer t;
  t.pieces = pieces;
  t.want_success_body = read == ReadBodies::All;
  t.want_error_body = read != ReadBodies::None;
  t.clock = clock;
  if (request.token && !fits_header(*request.token)) {
    t.code = CURLE_BAD_FUNCTION_ARGUMENT;
    t.error = "the device token can't be sent";
    return t;
  }
  for (const std::string& line : request.headers) {
    if (!fits_header(line)) {
      t.code = CURLE_BAD_FUNCTION_ARGUMENT;
      t.error = "a header can't be sent";
      return t;
    }
  }
  CURL* h = nullptr;
  {
    std::lock_guard lock(prototype_mutex);
    h = curl_easy_duphandle(prototype);
  }
  if (!h) {
    t.code = CURLE_OUT_OF_MEMORY;
    t.error = "couldn't build the request";
    return t;
  }
  curl_slist* headers = nullptr;
  const auto header = [&](const std::string& line) {
    if (curl_slist* next = curl_slist_append(headers, line.c_str())) headers = next;
  };
  if (request.token) header("Authorization: Bearer " + *request.token);
  // An empty value keeps libcurl from adding its own.
  header("Content-Type:" + (request.content_type.empty() ? std::string() : " " + request.content_type));
  header("Expect:");
  for (const std::string& line : request.headers) header(line);

  char error[CURL_ERROR_SIZE] = {};
  // curl's own words for a failed set-up would name no file.
  TrustUse trust_use{&trust, {}};
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, static_cast<void*>(&trust_use));
  // A copied handle does not keep the share.
  curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  switch (request.method) {
    case Method::Get: curl_easy_setopt(h, CURLOPT_HTTPGET, 1L); break;
    case Method::Post: curl_easy_setopt(h, CURLOPT_POST, 1L); break;
    case Method::Put:
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
      break;
  }
  if (request.method != Method::Get) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  }
  if (request.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (pieces) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

  t.code = curl_easy_perform(h);
  // The size of what was sent counts the request's head once it went out,
  // on a new connection or a reused one; nothing while connecting.
  long sent = 0;
  t.request_sent = curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent > 0;
  if (!trust_use.problem.empty()) {
    t.error = std::move(trust_use.problem);
    t.own_fault = true;
  } else if (t.code != CURLE_OK) {
    t.error = error[0] ? error : curl_easy_strerror(t.code);
  }
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  return t;
}

// Why no answer came: the network or the server, or this PC itself, which
// the person is told in so many words rather than sent to check a
// connection that works. A server that took the request and gave no answer
// in time is there but slow: the connection is not what to check.
ApiError unreachable(const Transfer& t) {
  if (t.code == CURLE_OPERATION_TIMEDOUT && t.request_sent) {
    tracker_core::log::info(TARGET, "Server slow to answer: " + t.error);
    return ApiError::slow();
  }
  tracker_core::log::info(TARGET, "Server unreachable: " + t.error);
  return t.own_fault ? ApiError::offline(t.error) : ApiError::offline();
}

std::expected<Transfer, ApiError> Api::Impl::exchange(const Request& request) const {
  if (broken) return std::unexpected(ApiError::offline(*broken));
  Transfer t = perform(request, request.success_body == SuccessBody::Read ? ReadBodies::All : ReadBodies::ErrorsOnly);
  if (!t.head_arrived) return std::unexpected(unreachable(t));
  if (t.success()) return t;
  // A body cut short counts as no body.
  const ErrorBody body = t.code == CURLE_OK ? error_body(t.body) : ErrorBody{};
  return std::unexpected(error_of(t.status, body));
}

Api::Api(ApiConfig config) : impl_(std::make_unique<Impl>()) {
  std::string origin = std::move(config.origin);
  while (origin.ends_with('/')) origin.pop_back();
  impl_->base = origin + std::string(API_PATH);
  impl_->second = config.second;
  impl_->clock = config.clock ? config.clock : &SystemNowClock::instance();
  impl_->broken = impl_->build(config);
  // Failing closed: a client without its safeguards would be worse than none.
  if (impl_->broken) {
    tracker_core::log::error(TARGET, "Couldn't set up the connection to the server, so nothing is sent: " +
                                         *impl_->broken);
  }
}

Api::Api() : Api(ApiConfig::from_environment()) {}

Api::~Api() = default;

const std::string& Api::base() const { return impl_->base; }

std::expected<Response, ApiError> Api::send(const Request& request) const {
  Transfer t = TRY(impl_->exchange(request));
  return Response{t.status, std::move(t.body), t.code == CURLE_OK};
}

std::expected<void, ApiError> Api::download(const Request& request, const Pieces& pieces) const {
  if (impl_->broken) return std::unexpected(ApiError::offline(*impl_->broken));
  // As exchange, but a success body goes to pieces.
  const Transfer t = impl_->perform(request, ReadBodies::All, &pieces);
  if (!t.head_arrived) return std::unexpected(unreachable(t));
  if (!t.success()) {
    const ErrorBody body = t.code == CURLE_OK ? error_body(t.body) : ErrorBody{};
    return std::unexpected(error_of(t.status, body));
  }
  if (t.code != CURLE_OK) {
    tracker_core::log::info(TARGET, "A download stopped halfway: " + t.error);
    return std::unexpected(ApiError::unreadable());
  }
  return {};
}

std::expected<StatusReply, ApiError> Api::status_reply(const Request& request) const {
  const std::int64_t sent_ms = impl_->clock->wall_ms();
  const Transfer t = TRY(impl_->exchange(request));
  if (t.code != CURLE_OK) return std::unexpected(ApiError::unreadable("it stopped halfway"));
  auto status = read_server_status(t.body);
  if (!status) {
    // The whole answer is refused for one bad field: the log names it.
    tracker_core::log::error(TARGET, "Couldn't read the server's answer: " + status.error().message);
    return std::unexpected(ApiError::unreadable(std::move(status.error().message)));
  }
  std::optional<std::int64_t> offset;
  if (const auto server_ms = tracker_core::parse_iso_utc(status->server_time))
    offset = clock_offset(*server_ms, sent_ms, t.head_ms);
  return StatusReply{std::move(*status), offset};
}

std::expected<std::uint16_t, std::string> Api::deliver(const Request& request) const {
  if (impl_->broken) return std::unexpected(*impl_->broken);
  const Transfer t = impl_->perform(request, ReadBodies::None);
  if (!t.head_arrived) return std::unexpected(t.error.empty() ? std::string("no answer") : t.error);
  return t.status;
}

// ---- Endpoints ----------------------------------------------------------------

std::expected<StatusReply, ApiError> Api::sync(const std::string& token, const store::Pending& batch,
                                               AnswerWanted answer) const {
  Out body(batch);
  body["answer"] = answer == AnswerWanted::Full ? "full" : "light";
  return status_reply(json_request(Method::Post, impl_->url("/sync"), token, body));
}

std::expected<Answer, ApiError> Api::sign_in(const SignIn& s) const {
  Out body = Out::object();
  body["email"] = std::string(tracker_core::unicode::trim(s.email));
  body["password"] = s.password;
  if (const auto code = s.code ? trimmed(*s.code) : std::nullopt) body["code"] = *code;
  if (s.trust_token) body["trustToken"] = *s.trust_token;
  body["device"] = device_json(s.device_name);
  const Response r = TRY(send(json_request(Method::Post, impl_->url("/sign-in"), std::nullopt, body)));
  if (!r.body_complete) return std::unexpected(ApiError::unreadable());
  auto answer = json::parse<Answer>(r.body);
  if (!answer) return std::unexpected(ApiError::unreadable());
  return std::move(*answer);
}

std::expected<StatusReply, ApiError> Api::me(const std::string& token) const {
  return status_reply(bare_request(Method::Get, impl_->url("/me"), token, SuccessBody::Read));
}

std::expected<void, ApiError> Api::sign_out(const std::string& token) const {
  TRY(send(bare_request(Method::Post, impl_->url("/sign-out"), token, SuccessBody::Skip)));
  return {};
}

std::expected<StatusReply, ApiError> Api::consent(const std::string& token, std::uint32_t notice_version) const {
  Out body = Out::object();
  body["noticeVersion"] = notice_version;
  return status_reply(json_request(Method::Post, impl_->url("/consent"), token, body));
}

std::expected<void, ApiError> Api::answer_ai_seat(const std::string& token, const std::string& tool_id,
                                                  const std::string& answer) const {
  Out body = Out::object();
  body["toolId"] = tool_id;
  body["answer"] = answer;
  TRY(send(json_request(Method::Put, impl_->url("/ai-seats"), token, body, SuccessBody::Skip)));
  return {};
}

std::expected<std::string, ApiError> Api::timesheet(const std::string& token) const {
  Response r = TRY(send(bare_request(Method::Get, impl_->url("/timesheet"), token, SuccessBody::Read)));
  json::Document doc;
  if (!r.body_complete || !doc.parse(r.body)) return std::unexpected(ApiError::unreadable());
  return std::move(r.body);
}

std::expected<void, ApiError> Api::sort_today(const std::string& token, const std::string& date, const Name& name,
                                              const std::optional<std::string>& project_id) const {
  Out body = Out::object();
  body["date"] = date;
  Out n = Out::object();
  n["kind"] = name.kind;
  n["name"] = name.name;
  body["name"] = std::move(n);
  body["projectId"] = json::or_null(project_id);
  TRY(send(json_request(Method::Post, impl_->url("/timesheet/sort"), token, body, SuccessBody::Skip)));
  return {};
}

std::expected<void, ApiError> Api::submit_week(const std::string& token, const std::string& week) const {
  Out body = Out::object();
  body["week"] = week;
  TRY(send(json_request(Method::Post, impl_->url("/timesheet/submit"), token, body, SuccessBody::Skip)));
  return {};
}

// ---- Uploads --------------------------------------------------------------------

namespace {

enum class UploadAnswer { Accepted, Refused, Failed };

// What an upload's answer means. No line of it names the address.
UploadAnswer upload_answer(const Transfer& t, std::string_view what) {
  if (!t.head_arrived) return UploadAnswer::Failed;
  if (t.success()) return UploadAnswer::Accepted;
  if (t.status >= 400 && t.status <= 499 && t.status != 401 && t.status != 429) {
    tracker_core::log::warn(TARGET, "The server refused " + std::string(what) + " (" + status_text(t.status) + ")");
    return UploadAnswer::Refused;
  }
  return UploadAnswer::Failed;
}

}  // namespace

ScreenshotOutcome Api::upload_screenshot(const std::string& token, const store::QueuedScreenshot& shot) const {
  if (impl_->broken) return ScreenshotOutcome::Failed;
  std::string url = impl_->url("/screenshots") + "?id=" + form_encode(shot.id) +
                    "&sessionId=" + form_encode(shot.session_id) +
                    "&takenAt=" + form_encode(tracker_core::iso_utc(shot.taken_ms));
  for (const std::string& hidden : shot.hidden) {
    if (const auto name = tracker_core::names::clean_name(hidden)) url += "&hidden=" + form_encode(*name);
  }
  Request request = bare_request(Method::Post, std::move(url), token, SuccessBody::Skip);
  request.content_type = "image/jpeg";
  request.body.assign(shot.jpeg.begin(), shot.jpeg.end());
  return upload_answer(impl_->perform(request, ReadBodies::None), "a screenshot") == UploadAnswer::Failed ? ScreenshotOutcome::Failed
                                                                   : ScreenshotOutcome::Done;
}

PictureOutcome Api::upload_note_picture(const std::string& token, const store::QueuedNotePicture& picture) const {
  if (impl_->broken) return PictureOutcome::Failed;
  Request request = bare_request(
      Method::Post, impl_->url("/note-pictures") + "?id=" + form_encode(picture.id) + "&name=" + form_encode(picture.name),
      token, SuccessBody::Skip);
  request.content_type = "application/octet-stream";
  request.body.assign(picture.bytes.begin(), picture.bytes.end());
  request.timeout = impl_->seconds(note_picture_timeout_s(picture.bytes.size()));
  switch (upload_answer(impl_->perform(request, ReadBodies::None), "a note's picture")) {
    case UploadAnswer::Accepted: return PictureOutcome::Sent;
    case UploadAnswer::Refused: return PictureOutcome::Refused;
    case UploadAnswer::Failed: break;
  }
  return PictureOutcome::Failed;
}

}  // namespace quorvane_lib::api
