#include "apps/desktop/app/api/api.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "apps/desktop/app/store/queue.h"
#include "apps/desktop/app/store/quick_notes.h"
#include "tools/fake-service/fake_service.h"
#include "tools/fake-service/state.h"
#include "tools/fake-service/tls.h"
#include "tracker-core/json.h"
#include "tracker-core/log.h"
#include "tracker-core/testing/temp_folder.h"

namespace quorvane_lib::api {
namespace {

using namespace std::chrono_literals;
using fake_service::Fault;
using fake_service::FaultKind;
using fake_service::State;

constexpr const char* EMAIL = "asha@example.com";

// The next request to path gets this status and body.
Fault answer(std::string path, int status, std::string body) {
  Fault f;
  f.path = "/api/desktop" + std::move(path);
  f.kind = FaultKind::Answer;
  f.status = status;
  f.body = std::move(body);
  return f;
}

// Longer than any test: the service ends the wait when it stops.
constexpr std::chrono::milliseconds UNTIL_STOPPED = 10min;

Fault act(std::string path, FaultKind kind, std::chrono::milliseconds delay = 0ms) {
  Fault f;
  f.path = "/api/desktop" + std::move(path);
  f.kind = kind;
  f.delay = delay;
  return f;
}

// Answers the listed instants in turn, then the last one again.
class SequenceClock final : public tracker_core::Clock {
 public:
  explicit SequenceClock(std::vector<std::int64_t> times) : times_(std::move(times)) {}
  std::int64_t wall_ms() const override {
    const std::size_t i = next_.fetch_add(1);
    return times_[std::min(i, times_.size() - 1)];
  }
  std::int64_t mono_ns() const override { return 0; }

 private:
  std::vector<std::int64_t> times_;
  mutable std::atomic<std::size_t> next_{0};
};

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tracker_core::log::set_stdout(false);
    ASSERT_TRUE(tracker_core::log::open_file(tmp.file("quorvane.log")));
    auto started = fake_service::FakeService::start();
    ASSERT_TRUE(started) << started.error();
    fake = std::move(*started);
    token = fake->with([](State& s) {
      s.add_account(EMAIL, "pw", "Asha");
      // The screenshots' session has reached the service, as uploads need.
      s.rows["sessions"]["0190a1b2-0000-7000-8000-000000000001"] = "{}";
      return s.add_device(EMAIL);
    });
    api = std::make_unique<Api>(config());
  }

  void TearDown() override {
    api.reset();
    tracker_core::log::close_file();
  }

  ApiConfig config(std::chrono::milliseconds second = 1000ms) const {
    ApiConfig c;
    c.origin = fake->origin();
    c.extra_ca_pem = fake->ca_pem();
    c.second = second;
    return c;
  }

  std::string log_text() const {
    std::ifstream in(tmp.file("quorvane.log"));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Opens a connection for the next call to use.
  void warm(const Api& client) { (void)client.timesheet(token); }

  std::vector<fake_service::Seen> seen() {
    return fake->with([](State& s) { return s.seen; });
  }

  tracker_core::testing::TempFolder tmp;
  std::unique_ptr<fake_service::FakeService> fake;
  std::unique_ptr<Api> api;
  std::string token;
};

template <class T>
ApiError error_of_result(const std::expected<T, ApiError>& result) {
  EXPECT_FALSE(result.has_value());
  return result ? ApiError{} : result.error();
}

// ---- Errors ---------------------------------------------------------------

TEST_F(ApiTest, StatusMapping) {
  struct Case {
    int status;
    std::string body;
    ApiErrorKind kind;
    std::string text;
    std::optional<std::string> code;
  };
  const std::string refused = "The server refused the request (";
  const Case cases[] = {
      {401, R"({"code":"device_signed_out","error":"x"})", ApiErrorKind::DeviceSignedOut,
       "This PC is signed out. Please sign in again.", std::nullopt},
      {401, "", ApiErrorKind::Refused, refused + "401 Unauthorized).", std::nullopt},
      {401, R"({"code":"other","message":"m"})", ApiErrorKind::ServerText, "m", "other"},
      {403, R"({"code":"consent_required"})", ApiErrorKind::ConsentRequired,
       "Please read and agree to the privacy notice first.", std::nullopt},
      {403, R"({"code":"CONSENT_REQUIRED"})", ApiErrorKind::Refused, refused + "403 Forbidden).", "CONSENT_REQUIRED"},
      {401, R"({"code":"consent_required"})", ApiErrorKind::Refused, refused + "401 Unauthorized).", "consent_required"},
      {503, R"({"error":"down","code":"device_signed_out"})", ApiErrorKind::ServerFailed,
       "The server had a problem. Please try again in a few minutes.", std::nullopt},
      {500, "", ApiErrorKind::ServerFailed, "The server had a problem. Please try again in a few minutes.",
       std::nullopt},
      {599, "x", ApiErrorKind::ServerFailed, "The server had a problem. Please try again in a few minutes.",
       std::nullopt},
      {422, R"({"error":null,"message":"m"})", ApiErrorKind::ServerText, "m", std::nullopt},
      {422, R"({"error":"e","message":"m","code":"c"})", ApiErrorKind::ServerText, "e", "c"},
      {409, "<html>not json</html>", ApiErrorKind::Refused, refused + "409 Conflict).", std::nullopt},
      {499, "", ApiErrorKind::Refused, refused + "499 <unknown status code>).", std::nullopt},
      {418, R"({"code":"teapot"})", ApiErrorKind::Refused, refused + "418 I'm a teapot).", "teapot"},
      {404, R"(["e",null,"c"])", ApiErrorKind::ServerText, "e", "c"},
      {400, R"(["e",null])", ApiErrorKind::Refused, refused + "400 Bad Request).", std::nullopt},
      {400, R"({"error":"a","error":"b"})", ApiErrorKind::Refused, refused + "400 Bad Request).", std::nullopt},
      {400, R"({"error":7})", ApiErrorKind::Refused, refused + "400 Bad Request).", std::nullopt},
      {303, "", ApiErrorKind::Refused, refused + "303 See Other).", std::nullopt},
  };
  for (const Case& c : cases) {
    fake->fault(answer("/timesheet/submit", c.status, c.body));
    const ApiError e = error_of_result(api->submit_week(token, "2025-W10"));
    EXPECT_EQ(e.kind, c.kind) << c.status << " " << c.body;
    EXPECT_EQ(e.text(), c.text) << c.status << " " << c.body;
    EXPECT_EQ(e.code, c.code) << c.status << " " << c.body;
  }
  // Answers that are not successes are not logged.
  EXPECT_EQ(log_text(), "");
}

TEST_F(ApiTest, RedirectIsNotFollowed) {
  fake->fault(act("/me", FaultKind::Redirect));
  const ApiError e = error_of_result(api->me(token));
  EXPECT_EQ(e.kind, ApiErrorKind::Refused);
  EXPECT_EQ(e.text(), "The server refused the request (302 Found).");
  EXPECT_EQ(fake->with([](State& s) { return s.paths(); }), std::vector<std::string>{"/api/desktop/me"});
}

TEST_F(ApiTest, SuccessThatIsNotTheRecordIsUnreadable) {
  fake->fault(act("/sync", FaultKind::NotJson));
  EXPECT_EQ(error_of_result(api->sync(token, store::Pending{}, AnswerWanted::Light)).kind, ApiErrorKind::Unreadable);
  fake->fault(answer("/me", 200, R"({"user":{"id":"u"}})"));
  EXPECT_EQ(error_of_result(api->me(token)).kind, ApiErrorKind::Unreadable);
  fake->fault(answer("/me", 204, ""));
  EXPECT_EQ(error_of_result(api->me(token)).text(), "The server's answer couldn't be read.");
  fake->fault(act("/timesheet", FaultKind::NotJson));
  EXPECT_EQ(error_of_result(api->timesheet(token)).kind, ApiErrorKind::Unreadable);
  fake->fault(act("/sign-in", FaultKind::NotJson));
  EXPECT_EQ(error_of_result(api->sign_in({EMAIL, "pw", {}, {}, "Mac"})).kind, ApiErrorKind::Unreadable);
}

TEST_F(ApiTest, CallsThatDoNotReadTheSuccessBodyDoNotMindIt) {
  fake->fault(act("/timesheet/submit", FaultKind::NotJson));
  EXPECT_TRUE(api->submit_week(token, "2025-W10"));
  fake->fault(act("/timesheet/submit", FaultKind::CutBody));
  EXPECT_TRUE(api->submit_week(token, "2025-W10"));
}

TEST_F(ApiTest, RefusedByTheServiceText) {
  EXPECT_EQ(refused("Sign-in failed. Please try again."),
            (ApiError{ApiErrorKind::ServerText, "Sign-in failed. Please try again.", 0, std::nullopt}));
  EXPECT_EQ(refused("x").text(), "x");
}

// ---- Transport ------------------------------------------------------------

TEST_F(ApiTest, PlainHttpOriginIsRefusedBeforeSending) {
  ApiConfig c = config();
  c.origin = "http://127.0.0.1:" + std::to_string(fake->port());
  const Api plain(c);
  EXPECT_EQ(error_of_result(plain.me(token)).kind, ApiErrorKind::Offline);
  EXPECT_EQ(error_of_result(plain.me(token)).text(), "Can't reach the server. Check the internet connection.");
  EXPECT_EQ(plain.upload_screenshot(token, {"s", "x", 0, {1}, {}}), ScreenshotOutcome::Failed);
  EXPECT_TRUE(seen().empty());
  EXPECT_NE(log_text().find("[quorvane_lib::api][INFO] Server unreachable: "), std::string::npos) << log_text();
}

TEST_F(ApiTest, CertificateOfAnotherAuthorityIsRefused) {
  const auto other = fake_service::make_pki();
  ASSERT_TRUE(other);
  ApiConfig c = config();
  c.extra_ca_pem = other->ca_pem;
  // Whoever answers is not the service: a network matter (a captive portal,
  // say), not this PC's.
  EXPECT_TRUE(error_of_result(Api(c).me(token)).connection_lost());
  c.extra_ca_pem.reset();
  EXPECT_EQ(error_of_result(Api(c).me(token)).kind, ApiErrorKind::Offline);
  EXPECT_TRUE(seen().empty());
  EXPECT_NE(log_text().find("Server unreachable: SSL certificate problem"), std::string::npos) << log_text();
}

// The authorities are read once per client, and a client's do not reach
// another: one built without the service's authority after one built with it
// still refuses the service.
TEST_F(ApiTest, EachClientTrustsOnlyItsOwnAuthorities) {
  ASSERT_TRUE(api->me(token));
  ApiConfig c = config();
  c.extra_ca_pem.reset();
  EXPECT_EQ(error_of_result(Api(c).me(token)).kind, ApiErrorKind::Offline);
  EXPECT_TRUE(api->me(token));
}

// A port on loopback that takes connections (the system completes them) and
// never answers on them: no TLS handshake ever ends there.
class SilentPort {
 public:
  SilentPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

TEST_F(ApiTest, ATimeOutSaysWhetherTheServerHadTheRequest) {
  // 20 s of the client's time-out last 2 s here. The service holds the
  // faulted answers until it stops, so the time-out always comes first
  // however slow the machine; what is left to chance is only that a warm
  // connection brings an answer's head within 2 s.
  const Api quick(config(100ms));
  const SilentPort silent;
  ASSERT_NE(silent.port(), 0);
  ApiConfig silent_config = config(100ms);
  silent_config.origin = "https://127.0.0.1:" + std::to_string(silent.port());
  const Api unanswered(silent_config);

  // A connection closed with no answer at all: no head came either. (The
  // HTTP client sends a request once more on a new connection when a reused
  // one closes before answering, so the service closes twice.)
  Fault closed = act("/me", FaultKind::Close);
  closed.times = 2;
  struct Case {
    const char* name;
    std::optional<Fault> fault;
    bool warm;  // the call goes over a connection opened before
    const Api* client;
    ApiErrorKind kind;
    const char* log;
  } cases[] = {
      // The server took the request and holds its answer: it is there, but
      // slow, whether the connection was opened for the call or before it.
      {"answer held, warm", act("/me", FaultKind::DelayHead, UNTIL_STOPPED), true, &quick, ApiErrorKind::ServerSlow,
       "[INFO] Server slow to answer: "},
      {"answer held, a new connection", act("/me", FaultKind::DelayHead, UNTIL_STOPPED), false, nullptr,
       ApiErrorKind::ServerSlow, "[INFO] Server slow to answer: "},
      // Nothing answers the connection's handshake: the server isn't reached.
      {"handshake unanswered", std::nullopt, false, &unanswered, ApiErrorKind::Offline,
       "[INFO] Server unreachable: "},
      {"closed unanswered", closed, true, &quick, ApiErrorKind::Offline, "[INFO] Server unreachable: "},
      {"body stalled", act("/me", FaultKind::StallBody, UNTIL_STOPPED), true, &quick, ApiErrorKind::Unreadable, ""},
      {"body cut", act("/me", FaultKind::CutBody), true, &quick, ApiErrorKind::Unreadable, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->with([](State& s) { s.faults.clear(); });
    // A client of its own has no connection yet; its 5 s leave room for
    // the handshake on a busy machine.
    const Api fresh(config(250ms));
    const Api& client = c.client ? *c.client : fresh;
    if (c.warm) warm(client);
    if (c.fault) fake->fault(*c.fault);
    const std::size_t logged = log_text().size();
    const ApiError error = error_of_result(client.me(token));
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_NE(log_text().find(c.log, logged), std::string::npos) << log_text().substr(logged);
  }
  EXPECT_EQ(ApiError::slow().text(), "The server is slow to answer. Please try again in a few minutes.");
  EXPECT_FALSE(ApiError::slow().connection_lost()) << "the internet is not what to check";
  fake->with([](State& s) { s.faults.clear(); });

  // A delay within the time-out is only a delay.
  fake->fault(act("/me", FaultKind::DelayHead, 50ms));
  warm(*api);
  EXPECT_TRUE(api->me(token));
}

TEST_F(ApiTest, ErrorBodyCutShortCountsAsNone) {
  fake->with([](State& s) { s.account(EMAIL)->plan_hold = "not_on_plan"; });
  fake->fault(act("/sync", FaultKind::CutBody));
  const ApiError e = error_of_result(api->sync(token, store::Pending{}, AnswerWanted::Light));
  EXPECT_EQ(e, (ApiError{ApiErrorKind::Refused, {}, 403, std::nullopt}));
}

TEST_F(ApiTest, UnbuildableClientFailsClosedAndSaysSoOnce) {
  ApiConfig c = config();
  c.extra_ca_file = tmp.file("missing.pem");
  const Api closed(c);
  EXPECT_EQ(error_of_result(closed.me(token)).kind, ApiErrorKind::Offline);
  EXPECT_EQ(error_of_result(closed.sign_in({EMAIL, "pw", {}, {}, "Mac"})).kind, ApiErrorKind::Offline);
  EXPECT_EQ(closed.upload_screenshot(token, {"s", "x", 0, {1}, {}}), ScreenshotOutcome::Failed);
  EXPECT_EQ(closed.upload_note_picture(token, {"p", "n", {1}}), PictureOutcome::Failed);
  EXPECT_TRUE(seen().empty());

  tmp.write("garbage.pem", "not a certificate");
  c.extra_ca_file = tmp.file("garbage.pem");
  EXPECT_EQ(error_of_result(Api(c).me(token)).kind, ApiErrorKind::Offline);

  const std::string log = log_text();
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = log.find("Couldn't set up the connection to the server", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_EQ(lines, 2u) << log;  // one per client built
  EXPECT_EQ(log.find("Server unreachable"), std::string::npos) << log;
}

// A certificate file that can't be used is named in the log, with why.
TEST_F(ApiTest, AnUnusableCertificateFileIsNamedWithTheReason) {
  tmp.write("garbage.pem", "not a certificate");
  tmp.write("cut.pem", fake->ca_pem().substr(0, fake->ca_pem().size() / 2));
  std::filesystem::create_directories(tmp.path() / "folder.pem");
  struct Case {
    const char* name;
    const char* why;
  } cases[] = {
      {"missing.pem", "No such file or directory"},
      {"garbage.pem", "no certificate or crl found"},
      {"cut.pem", "bad end line"},
      {"folder.pem", "no certificate or crl found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The system's bundle: the client is built, and each connection says
    // what keeps it from being made.
    ApiConfig system = config();
    system.system_ca_file = tmp.file(c.name);
    const std::string why = "the system's certificates can't be read from " + tmp.file(c.name) + ": " + c.why;
    const ApiError error = error_of_result(Api(system).me(token));
    EXPECT_EQ(error.kind, ApiErrorKind::Offline);
    EXPECT_NE(log_text().find("[INFO] Server unreachable: " + why + "\n"), std::string::npos) << log_text();
    // The person is told what is wrong, not sent to check a connection that works.
    EXPECT_FALSE(error.connection_lost());
    EXPECT_EQ(error.text(), "Can't connect to the server safely: " + why + ".");

    // The extra certificates: the client is not built at all.
    ApiConfig extra = config();
    extra.extra_ca_file = tmp.file(c.name);
    const ApiError unbuilt = error_of_result(Api(extra).me(token));
    EXPECT_EQ(unbuilt.kind, ApiErrorKind::Offline);
    EXPECT_FALSE(unbuilt.connection_lost());
    EXPECT_TRUE(unbuilt.text().starts_with("Can't connect to the server safely: ")) << unbuilt.text();
    EXPECT_NE(unbuilt.text().find(tmp.file(c.name)), std::string::npos) << unbuilt.text();
  }
  const std::string log = log_text();
  const std::string prefix = "Couldn't set up the connection to the server, so nothing is sent: ";
  for (const std::string& line :
       {"couldn't read the extra certificate file " + tmp.file("missing.pem") + ": No such file or directory",
        "the extra certificate file " + tmp.file("garbage.pem") + " holds no PEM certificate",
        "couldn't read the extra certificate file " + tmp.file("folder.pem") + ": Is a directory"}) {
    EXPECT_NE(log.find(prefix + line + "\n"), std::string::npos) << line << "\n" << log;
  }
  EXPECT_TRUE(seen().empty());
}

// A bundle that can't be read is read again on the next connection: one
// mended meanwhile (a package upgrade ended) serves it.
TEST_F(ApiTest, TheSystemsCertificatesAreReadAgainUntilTheyCanBe) {
  ApiConfig c = config();
  c.extra_ca_pem.reset();
  c.system_ca_file = tmp.file("bundle.pem");
  const Api client(c);
  EXPECT_EQ(error_of_result(client.me(token)).kind, ApiErrorKind::Offline);
  tmp.write("bundle.pem", fake->ca_pem());
  EXPECT_TRUE(client.me(token));
}

TEST_F(ApiTest, TokenThatWouldBreakTheHeaderIsNotSent) {
  EXPECT_EQ(error_of_result(api->me("abc\r\nX-Evil: 1")).kind, ApiErrorKind::Offline);
  EXPECT_TRUE(seen().empty());
}

TEST_F(ApiTest, EnvironmentNamesOriginAndExtraAuthority) {
  tmp.write("ca.pem", fake->ca_pem());
  setenv("QUORVANE_API_ORIGIN", (fake->origin() + "/").c_str(), 1);
  setenv("QUORVANE_EXTRA_CA", tmp.file("ca.pem").c_str(), 1);
  const Api from_env;
  unsetenv("QUORVANE_API_ORIGIN");
  unsetenv("QUORVANE_EXTRA_CA");
  EXPECT_EQ(from_env.base(), fake->origin() + "/api/desktop");
  EXPECT_TRUE(from_env.me(token));
}

TEST_F(ApiTest, OneClientServesManyThreads) {
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 3; ++k) ok += api->me(token).has_value();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 12);
}

// ---- The clock offset -------------------------------------------------------

TEST(ClockOffset, MidpointRoundedTowardZeroAndSaturated) {
  constexpr std::int64_t MAX = INT64_MAX;
  constexpr std::int64_t MIN = INT64_MIN;
  struct Case {
    std::int64_t server, sent, head, offset;
  };
  const Case cases[] = {
      {5000, 1000, 1201, 3900},
      {0, 3, 4, -3},
      {0, -3, -4, 3},
      {0, -3, 0, 1},
      {0, MAX, MAX, -MAX},
      {0, MAX, MAX - 1, -(MAX - 1)},
      {0, MIN, MIN, MAX},
      {MIN, 0, 2, MIN},
      {MAX, -2, -2, MAX},
      {MAX, MIN, MAX, MAX},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clock_offset(c.server, c.sent, c.head), c.offset) << c.server << " " << c.sent << " " << c.head;
}

TEST_F(ApiTest, ClockOffsetFromTheAnswer) {
  const SequenceClock clock({1000, 1201});
  ApiConfig c = config();
  c.clock = &clock;
  const Api timed(c);
  fake->with([](State& s) { s.server_time_ms = 5000; });
  const auto reply = timed.me(token);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status.server_time, "1970-01-01T00:00:05.000Z");
  EXPECT_EQ(reply->clock_offset_ms, 3900);
}

TEST_F(ApiTest, ServerTimeThatIsNoInstantGivesNoOffset) {
  fake->fault(answer("/me", 200,
                     R"({"user":{"id":"u","name":"n","email":"e","role":"r"},"needsConsent":false,"serverTime":"soon"})"));
  const auto reply = api->me(token);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->clock_offset_ms);
}

TEST(SystemNow, IsTheWallClock) {
  const std::int64_t before = tracker_core::SystemClock::instance().wall_ms();
  const std::int64_t now = system_now_ms();
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 60'000);
  EXPECT_TRUE(dashboard_of_build().starts_with("https://"));
}

// ---- Endpoints --------------------------------------------------------------

TEST_F(ApiTest, SignInBodyTrimsAndLeavesOutWhatIsMissing) {
  const auto answer = api->sign_in({"  Asha@Example.com \n", " pw ", "   ", std::nullopt, "Asha's Mac"});
  ASSERT_FALSE(answer);  // the password is sent as typed, spaces included
  EXPECT_EQ(answer.error(), (ApiError{ApiErrorKind::ServerText, "Wrong email or password.", 0, "INVALID_EMAIL_OR_PASSWORD"}));
  const auto request = seen().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/desktop/sign-in");
  EXPECT_EQ(request.body,
            R"({"email":"Asha@Example.com","password":" pw ","device":{"name":"Asha's Mac","platform":"macos","appVersion":"1.0.27"}})");
  EXPECT_EQ(request.headers.at("content-type"), "application/json");
  EXPECT_EQ(request.headers.at("user-agent"), "Quorvane/1.0.27");
  EXPECT_FALSE(request.headers.contains("authorization"));
}

TEST_F(ApiTest, SignInWithSecondFactorAndTrust) {
  fake->with([](State& s) { s.account(EMAIL)->second_factor = "123456"; });
  auto answer = api->sign_in({EMAIL, "pw", std::nullopt, std::nullopt, "Mac"});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (Answer{std::nullopt, true, std::nullopt}));

  answer = api->sign_in({EMAIL, "pw", " 123456 ", std::nullopt, "Mac"});
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->token && answer->trust_token);
  EXPECT_EQ(answer->two_factor_required, false);
  EXPECT_NE(seen().back().body.find(R"("code":"123456")"), std::string::npos);

  const std::string trust = *answer->trust_token;
  answer = api->sign_in({EMAIL, "pw", std::nullopt, trust, "Mac"});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->token);
  EXPECT_NE(seen().back().body.find(R"("trustToken":")" + trust + "\""), std::string::npos);

  const auto me = api->me(*answer->token);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status.user.email, EMAIL);
}

TEST(SignInAnswer, Reading) {
  struct Case {
    const char* json;
    std::optional<Answer> answer;
  };
  const Case cases[] = {
      {R"({"twoFactorRequired":null})", Answer{}},
      {R"({})", Answer{}},
      {R"({"token":"t","twoFactorRequired":false,"trustToken":null,"other":[1]})", Answer{"t", false, std::nullopt}},
      {R"(["t",true,"r"])", Answer{"t", true, "r"}},
      {R"([null,null,null])", Answer{}},
      {R"(["t"])", std::nullopt},
      {R"(["t",true,"r",4])", std::nullopt},
      {R"({"token":1})", std::nullopt},
      {R"({"token":"a","token":"b"})", std::nullopt},
      {R"("t")", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto answer = json::parse<Answer>(c.json);
    EXPECT_EQ(answer ? std::optional(*answer) : std::nullopt, c.answer) << c.json;
  }
}

TEST_F(ApiTest, SyncSendsTheBatchAndTheAnswerWished) {
  store::Pending batch;
  batch.sessions.push_back({"0190a1b2-0000-7000-8000-000000000001", 60'000, std::nullopt, std::nullopt, 1});
  batch.notice_seq = 4;
  batch.notes.push_back({"6a1f0000-0000-4000-8000-000000000001", "hello", std::nullopt, std::nullopt, false, false,
                         {}, 120'000});
  fake->with([](State& s) { s.company.setup = "s1"; });

  auto reply = api->sync(token, batch, AnswerWanted::Light);
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_TRUE(reply->status.light);
  EXPECT_EQ(reply->status.setup, "s1");
  EXPECT_EQ(reply->status.notes_saved, std::vector<std::string>{"6a1f0000-0000-4000-8000-000000000001"});
  EXPECT_TRUE(reply->clock_offset_ms);

  const std::string body = seen().back().body;
  EXPECT_EQ(body.find(R"({"sessions":[{"id":"0190a1b2-0000-7000-8000-000000000001")"), 0u) << body;
  EXPECT_TRUE(body.ends_with(R"("noticeSeq":4,"notes":[{"clientId":"6a1f0000-0000-4000-8000-000000000001","body":"hello","projectId":null,"taskId":null,"shared":false,"post":false,"pictureIds":[],"writtenAt":"1970-01-01T00:02:00.000Z"}],"answer":"light"})"))
      << body;
  EXPECT_EQ(seen().back().headers.at("authorization"), "Bearer " + token);

  // The same rows again are kept once; a full answer carries the projects.
  fake->with([](State& s) {
    s.company.projects = fake_service::Json::array({{{"id", "p"}, {"name", "P"}, {"color", "#000"}}});
  });
  reply = api->sync(token, batch, AnswerWanted::Full);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->status.light);
  ASSERT_EQ(reply->status.projects.size(), 1u);
  EXPECT_EQ(reply->status.projects[0].name, "P");
  EXPECT_EQ(fake->with([](State& s) { return s.rows["sessions"].size(); }), 1u);
  EXPECT_EQ(fake->with([](State& s) { return s.answers_asked; }), (std::vector<std::string>{"light", "full"}));
}

TEST_F(ApiTest, ConsentPlanHoldAndSigningOut) {
  fake->with([](State& s) { s.account(EMAIL)->needs_consent = true; });
  EXPECT_EQ(error_of_result(api->sync(token, store::Pending{}, AnswerWanted::Light)).kind,
            ApiErrorKind::ConsentRequired);
  const auto reply = api->consent(token, 3);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->status.needs_consent);
  EXPECT_EQ(seen().back().body, R"({"noticeVersion":3})");
  EXPECT_EQ(fake->with([](State& s) { return s.account(EMAIL)->consented_version; }), 3u);

  fake->with([](State& s) { s.account(EMAIL)->plan_hold = "company_suspended"; });
  const ApiError hold = error_of_result(api->sync(token, store::Pending{}, AnswerWanted::Light));
  EXPECT_EQ(hold.kind, ApiErrorKind::ServerText);
  EXPECT_EQ(hold.code, "company_suspended");

  EXPECT_TRUE(api->sign_out(token));
  EXPECT_EQ(error_of_result(api->me(token)).kind, ApiErrorKind::DeviceSignedOut);

  const std::string second = fake->with([](State& s) { return s.add_device(EMAIL); });
  EXPECT_TRUE(api->me(second));
  fake->with([](State& s) { s.sign_out_devices(EMAIL); });
  EXPECT_EQ(error_of_result(api->me(second)).kind, ApiErrorKind::DeviceSignedOut);
}

TEST_F(ApiTest, TimesheetCallsAndAiSeat) {
  fake->with([](State& s) { s.company.timesheet = fake_service::Json{{"weeks", fake_service::Json::array()}}; });
  EXPECT_EQ(api->timesheet(token), R"({"weeks":[]})");

  EXPECT_TRUE(api->sort_today(token, "2025-03-04", {"app", "Code"}, std::nullopt));
  EXPECT_EQ(seen().back().body, R"({"date":"2025-03-04","name":{"kind":"app","name":"Code"},"projectId":null})");
  EXPECT_TRUE(api->sort_today(token, "2025-03-04", {"site", "docs.example"}, "p1"));
  EXPECT_EQ(seen().back().body, R"({"date":"2025-03-04","name":{"kind":"site","name":"docs.example"},"projectId":"p1"})");

  EXPECT_TRUE(api->submit_week(token, "2025-W10"));
  EXPECT_EQ(seen().back().body, R"({"week":"2025-W10"})");

  fake->with([](State& s) { s.company.ai_ask = {"cursor", "copilot"}; });
  EXPECT_TRUE(api->answer_ai_seat(token, "cursor", "own_plan"));
  EXPECT_EQ(seen().back().method, "PUT");
  EXPECT_EQ(seen().back().body, R"({"toolId":"cursor","answer":"own_plan"})");
  const auto me = api->me(token);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status.ai_seats.ask, std::vector<std::string>{"copilot"});
  EXPECT_EQ(me->status.ai_seats.answers.at("cursor"), "own_plan");
}

// ---- Uploads ----------------------------------------------------------------

store::QueuedScreenshot screenshot() {
  return {"0190a1b2-0000-7000-8000-0000000000aa", "0190a1b2-0000-7000-8000-000000000001", 1'700'000'000'123,
          {0xFF, 0xD8, 0x00, 0xFF}, {"Secret App", "a&b=c/é", "   ", "Secret App"}};
}

TEST_F(ApiTest, ScreenshotAddressAndBody) {
  EXPECT_EQ(api->upload_screenshot(token, screenshot()), ScreenshotOutcome::Done);
  const auto up = fake->with([](State& s) { return s.screenshots.at(0); });
  const std::vector<std::pair<std::string, std::string>> query{
      {"id", "0190a1b2-0000-7000-8000-0000000000aa"},
      {"sessionId", "0190a1b2-0000-7000-8000-000000000001"},
      {"takenAt", "2023-11-14T22:13:20.123Z"},
      {"hidden", "Secret App"},
      {"hidden", "a&b=c/é"},
      {"hidden", "Secret App"},
  };
  EXPECT_EQ(up.query, query);
  EXPECT_EQ(up.body, std::string("\xFF\xD8\x00\xFF", 4));
  EXPECT_EQ(up.content_type, "image/jpeg");
  EXPECT_EQ(seen().back().query,
            "id=0190a1b2-0000-7000-8000-0000000000aa&sessionId=0190a1b2-0000-7000-8000-000000000001"
            "&takenAt=2023-11-14T22%3A13%3A20.123Z&hidden=Secret+App&hidden=a%26b%3Dc%2F%C3%A9&hidden=Secret+App");
}

TEST_F(ApiTest, UploadOutcomes) {
  struct Case {
    int status;
    ScreenshotOutcome shot;
    PictureOutcome picture;
    const char* reason;  // of the refusal logged, if any
  };
  const Case cases[] = {
      {200, ScreenshotOutcome::Done, PictureOutcome::Sent, nullptr},
      {201, ScreenshotOutcome::Done, PictureOutcome::Sent, nullptr},
      {400, ScreenshotOutcome::Done, PictureOutcome::Refused, "400 Bad Request"},
      {413, ScreenshotOutcome::Done, PictureOutcome::Refused, "413 Payload Too Large"},
      {499, ScreenshotOutcome::Done, PictureOutcome::Refused, "499 <unknown status code>"},
      {401, ScreenshotOutcome::Failed, PictureOutcome::Failed, nullptr},
      {429, ScreenshotOutcome::Failed, PictureOutcome::Failed, nullptr},
      {500, ScreenshotOutcome::Failed, PictureOutcome::Failed, nullptr},
      {503, ScreenshotOutcome::Failed, PictureOutcome::Failed, nullptr},
      {302, ScreenshotOutcome::Failed, PictureOutcome::Failed, nullptr},
  };
  const store::QueuedNotePicture picture{"6a1f0000-0000-4000-8000-0000000000bb", "Secret Plan.png", {1, 2, 3}};
  for (const Case& c : cases) {
    const std::string before = log_text();
    fake->fault(answer("/screenshots", c.status, R"({"error":"no"})"));
    fake->fault(answer("/note-pictures", c.status, R"({"error":"no"})"));
    EXPECT_EQ(api->upload_screenshot(token, screenshot()), c.shot) << c.status;
    EXPECT_EQ(api->upload_note_picture(token, picture), c.picture) << c.status;
    const std::string logged = log_text().substr(before.size());
    if (c.reason) {
      EXPECT_NE(logged.find(std::string("[WARN] The server refused a screenshot (") + c.reason + ")\n"),
                std::string::npos)
          << logged;
      EXPECT_NE(logged.find(std::string("[WARN] The server refused a note's picture (") + c.reason + ")\n"),
                std::string::npos)
          << logged;
    } else {
      EXPECT_EQ(logged, "") << c.status;
    }
  }
  // A transport failure fails quietly.
  const Api quick(config(10ms));
  fake->fault(act("/screenshots", FaultKind::DelayHead, UNTIL_STOPPED));
  EXPECT_EQ(quick.upload_screenshot(token, screenshot()), ScreenshotOutcome::Failed);
  fake->fault(act("/screenshots", FaultKind::Redirect));
  EXPECT_EQ(quick.upload_screenshot(token, screenshot()), ScreenshotOutcome::Failed);

  // No line ever names what the address carries.
  const std::string log = log_text();
  EXPECT_EQ(log.find("Secret"), std::string::npos) << log;
  EXPECT_EQ(log.find("screenshots?"), std::string::npos) << log;
}

TEST(NotePictureTimeout, GrowsWithTheSize) {
  EXPECT_EQ(note_picture_timeout_s(0), 30);
  EXPECT_EQ(note_picture_timeout_s(49'999), 30);
  EXPECT_EQ(note_picture_timeout_s(50'000), 31);
  EXPECT_EQ(note_picture_timeout_s(570 * 50'000 - 1), 599);
  EXPECT_EQ(note_picture_timeout_s(570 * 50'000), 600);
  EXPECT_EQ(note_picture_timeout_s(30'000'000), 600);
  EXPECT_EQ(note_picture_timeout_s(SIZE_MAX), 600);
}

TEST_F(ApiTest, NotePictureHasItsOwnTimeOut) {
  // One second lasts 100 ms: a screenshot has 2 s, a picture of 2 MB 30 +
  // 40 seconds, so 7 s. The picture's answer comes after 2.5 s, more than a
  // screenshot's time-out on any machine, leaving 4.5 s for the upload; the
  // screenshot's never comes.
  const Api quick(config(100ms));
  const store::QueuedNotePicture picture{"6a1f0000-0000-4000-8000-0000000000bb", "big.png",
                                         std::vector<std::uint8_t>(2'000'000, 7)};
  fake->fault(act("/note-pictures", FaultKind::DelayHead, 2500ms));
  fake->fault(act("/screenshots", FaultKind::DelayHead, UNTIL_STOPPED));
  warm(quick);
  ASSERT_EQ(quick.upload_note_picture(token, picture), PictureOutcome::Sent);
  EXPECT_EQ(quick.upload_screenshot(token, screenshot()), ScreenshotOutcome::Failed);
  const auto up = fake->with([](State& s) { return s.note_pictures.at(0); });
  EXPECT_EQ(up.query, (std::vector<std::pair<std::string, std::string>>{{"id", picture.id}, {"name", "big.png"}}));
  EXPECT_EQ(up.body.size(), 2'000'000u);
  EXPECT_EQ(up.content_type, "application/octet-stream");
}

// ---- The service as a child process ---------------------------------------

TEST(FakeServiceProgram, RunsAsAChildWithTheDemoAccount) {
  tracker_core::log::set_stdout(false);
  tracker_core::testing::TempFolder tmp;
  const std::string ca = tmp.file("ca.pem");
  auto child = fake_service::ChildService::start(FAKE_SERVICE_PROGRAM, ca);
  ASSERT_TRUE(child) << child.error();
  ApiConfig c;
  c.origin = (*child)->origin();
  c.extra_ca_file = ca;
  const Api api(c);
  const auto answer = api.sign_in({fake_service::DEMO_EMAIL, fake_service::DEMO_PASSWORD, {}, {}, "Mac"});
  ASSERT_TRUE(answer) << answer.error().text();
  ASSERT_TRUE(answer->token);

  // Scripted through its control path.
  Request control;
  control.method = Method::Post;
  control.url = (*child)->origin() + "/_fake/control";
  control.content_type = "application/json";
  control.body = R"({"op":"serverTime","ms":86400000})";
  ASSERT_TRUE(api.send(control));
  const auto me = api.me(*answer->token);
  ASSERT_TRUE(me) << me.error().text();
  EXPECT_EQ(me->status.user.email, fake_service::DEMO_EMAIL);
  EXPECT_EQ(me->status.user.role, "employee") << "a role the service gives";
  EXPECT_EQ(me->status.server_time, "1970-01-02T00:00:00.000Z");
  EXPECT_FALSE(me->status.projects.empty());
}

}  // namespace
}  // namespace quorvane_lib::api
