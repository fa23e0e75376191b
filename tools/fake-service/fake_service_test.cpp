// The service refuses, with 400 naming the rule, each request that breaks
// the client's contract, and records it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tools/fake-service/fake_service.h"
#include "tools/fake-service/state.h"

namespace fake_service {
namespace {

constexpr const char* AGENT = "Quorvane/1.0.27";
constexpr const char* SIGN_IN =
    R"({"email":"demo@quorvane.test","password":"demo-password","device":{"name":"Mac","platform":"macos","appVersion":"1.0.27"}})";
constexpr const char* EMPTY_ROWS =
    R"("sessions":[],"breaks":[],"requests":[],"minutes":[],"projectSpans":[],"unusual":[],"aiUse":[],"noticeSeq":0)";
constexpr const char* SESSION = R"({"id":"s1","startedAt":"2026-03-02T09:00:00.000Z","endedAt":null,"endReason":null})";

std::string sync_body(const std::string& rows, const std::string& answer = "full") {
  return "{" + rows + R"(,"answer":")" + answer + "\"}";
}

struct Raw {
  std::string method = "POST";
  std::string path = "/api/desktop/sync";
  std::string body{};
  std::string content_type = "application/json";
  std::string agent = AGENT;
  bool bearer = true;
};

class ContractTest : public testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeService::start();
    ASSERT_TRUE(started) << started.error();
    fake = std::move(*started);
    fake->with([](State& s) { add_demo(s); });
    token = fake->with([](State& s) { return s.add_device(DEMO_EMAIL); });
  }

  httplib::Result send(const Raw& r) {
    auto c = client();
    return c->send(request(r));
  }

  // A client that trusts the service's certificate authority.
  std::unique_ptr<httplib::SSLClient> client() {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", fake->port());
    BIO* bio = BIO_new_mem_buf(fake->ca_pem().data(), static_cast<int>(fake->ca_pem().size()));
    X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, ca);
    X509_free(ca);
    client->set_ca_cert_store(store);
    client->enable_server_certificate_verification(true);
    return client;
  }

  httplib::Request request(const Raw& r) const {
    httplib::Headers headers;
    if (!r.agent.empty()) headers.emplace("User-Agent", r.agent);
    if (r.bearer) headers.emplace("Authorization", "Bearer " + token);
    httplib::Request req;
    req.method = r.method;
    req.path = r.path;
    req.headers = headers;
    req.body = r.body;
    if (!r.content_type.empty()) req.set_header("Content-Type", r.content_type);
    return req;
  }

  std::optional<Json> control(const Json& op) {
    const auto done = send({.path = "/_fake/control", .body = op.dump(), .agent = "", .bearer = false});
    if (!done || done->status >= 300) return std::nullopt;
    return done->body.empty() ? Json::object() : Json::parse(done->body);
  }

  std::unique_ptr<FakeService> fake;
  std::string token;
};

TEST_F(ContractTest, RequestsThatKeepTheContractAreAccepted) {
  EXPECT_EQ(send({.path = "/api/desktop/sign-in", .body = SIGN_IN, .bearer = false})->status, 200);
  EXPECT_EQ(send({.body = sync_body(std::string(EMPTY_ROWS).replace(11, 2, "[" + std::string(SESSION) + "]"))})->status,
            200);
  EXPECT_EQ(send({.path = "/api/desktop/screenshots?id=p1&sessionId=s1&takenAt=2026-03-02T09%3A01%3A00.000Z&hidden=Chat",
                  .body = "jpeg",
                  .content_type = "image/jpeg"})
                ->status,
            204);
  // The bytes as they came, for tests that judge the picture.
  const auto uploads = control({{"op", "screenshots"}});
  ASSERT_TRUE(uploads);
  EXPECT_EQ((*uploads)["screenshots"], Json::parse(R"([{"query":[["id","p1"],["sessionId","s1"],)"
                                                   R"(["takenAt","2026-03-02T09:01:00.000Z"],["hidden","Chat"]],)"
                                                   R"("contentType":"image/jpeg","base64":"anBlZw=="}])"));
  EXPECT_EQ((*control({{"op", "screenshots"}, {"from", 1}}))["screenshots"], Json::array());
  EXPECT_EQ(send({.method = "GET", .path = "/api/desktop/me", .content_type = ""})->status, 200);
  EXPECT_TRUE(fake->with([](State& s) { return s.violations; }).empty());
}

TEST_F(ContractTest, EachBrokenRuleIsRefusedAndRecorded) {
  const std::string rows = EMPTY_ROWS;
  const auto with_rows = [&](const std::string& key, const std::string& list) {
    std::string r = rows;
    const auto at = r.find("\"" + key + "\":[]") + key.size() + 3;
    return sync_body(r.replace(at, 2, list));
  };
  std::string minutes = "[";
  for (int i = 0; i < 1001; ++i) {
    minutes += std::string(i ? "," : "") +
               R"({"sessionId":"s1","minute":"2026-03-02T09:00:00.000Z","state":"active","app":null,"site":null,"game":false,"input":true,"activeSeconds":60,"agent":null,"agentWait":null,"agentRemote":false,"machine":null,"alsoApp":null,"alsoSite":null,"alsoGame":false})";
  }
  minutes += "]";
  struct Case {
    const char* name;
    Raw request;
    const char* rule;  // a part of the rule the answer names
  };
  const Case cases[] = {
      {"no user agent", {.body = sync_body(rows), .agent = ""}, "user-agent"},
      {"another user agent", {.body = sync_body(rows), .agent = "curl/8"}, "user-agent"},
      {"no token", {.body = sync_body(rows), .bearer = false}, "authorization"},
      {"form content type", {.body = sync_body(rows), .content_type = "text/plain"}, "content-type"},
      {"spaces in the JSON", {.body = "{ " + sync_body(rows).substr(1)}, "compact"},
      {"sign-in keys out of order",
       {.path = "/api/desktop/sign-in",
        .body = R"({"password":"demo-password","email":"demo@quorvane.test","device":{"name":"Mac","platform":"macos","appVersion":"1.0.27"}})",
        .bearer = false},
       "out of order"},
      {"sign-in from another platform",
       {.path = "/api/desktop/sign-in",
        .body = R"({"email":"demo@quorvane.test","password":"demo-password","device":{"name":"Mac","platform":"linux","appVersion":"1.0.27"}})",
        .bearer = false},
       "platform"},
      {"session without its end reason",
       {.body = with_rows("sessions", R"([{"id":"s1","startedAt":"2026-03-02T09:00:00.000Z","endedAt":null}])")},
       "endReason"},
      {"time without milliseconds",
       {.body = with_rows("sessions",
                          R"([{"id":"s1","startedAt":"2026-03-02T09:00:00Z","endedAt":null,"endReason":null}])")},
       "startedAt"},
      {"token count with a fraction",
       {.body = with_rows(
            "aiUse",
            R"([{"sessionId":"s1","from":"2026-03-02T09:00:00.000Z","agent":"claude","model":"m","input":1.5,"output":0,"cacheRead":0,"cacheWrite":0,"cacheWrite1h":0,"reasoning":0,"limitHits":0}])")},
       "input"},
      {"a key the row does not have",
       {.body = with_rows("sessions",
                          R"([{"id":"s1","startedAt":"2026-03-02T09:00:00.000Z","endedAt":null,"endReason":null,"x":1}])")},
       "unknown key"},
      {"more than 1000 minutes", {.body = with_rows("minutes", minutes)}, "more than 1000"},
      {"an empty notes list", {.body = sync_body(rows + R"(,"notes":[])")}, "notes"},
      {"no answer asked", {.body = "{" + rows + "}"}, "answer"},
      {"a note before its picture",
       {.body = sync_body(
            rows +
            R"(,"notes":[{"clientId":"n1","body":"hi","projectId":null,"taskId":null,"shared":false,"post":false,"pictureIds":["pic-1"],"writtenAt":"2026-03-02T09:00:00.000Z"}])")},
       "picture"},
      {"a screenshot before its session",
       {.path = "/api/desktop/screenshots?id=p1&sessionId=s9&takenAt=2026-03-02T09%3A01%3A00.000Z",
        .body = "jpeg",
        .content_type = "image/jpeg"},
       "before its session"},
      {"a screenshot as JSON",
       {.path = "/api/desktop/screenshots?id=p1&sessionId=s9&takenAt=2026-03-02T09%3A01%3A00.000Z", .body = "jpeg"},
       "content-type"},
      {"screenshot query out of order",
       {.path = "/api/desktop/screenshots?sessionId=s9&id=p1&takenAt=x", .body = "jpeg", .content_type = "image/jpeg"},
       "out of order"},
      {"a sign-out with a body", {.path = "/api/desktop/sign-out", .body = "{}"}, "no body"},
      {"a negative notice version", {.path = "/api/desktop/consent", .body = R"({"noticeVersion":-1})"}, "noticeVersion"},
      {"a sort of a window",
       {.path = "/api/desktop/timesheet/sort",
        .body = R"({"date":"2026-03-02","name":{"kind":"window","name":"x"},"projectId":null})"},
       "kind"},
      {"an endpoint that does not exist", {.path = "/api/desktop/export"}, "no such endpoint"},
  };
  for (const Case& c : cases) {
    const auto answer = send(c.request);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, 400) << c.name;
    const Json body = Json::parse(answer->body, nullptr, false);
    EXPECT_EQ(body.value("code", ""), "contract_violation") << c.name;
    EXPECT_NE(body.value("error", "").find(c.rule), std::string::npos) << c.name << ": " << answer->body;
  }
  EXPECT_EQ(fake->with([](State& s) { return s.violations.size(); }), std::size(cases));
}

TEST_F(ContractTest, ADeviceFirstAsksForAFullAnswerAndSignsOutOnlyWhileSignedIn) {
  const auto signed_in = send({.path = "/api/desktop/sign-in", .body = SIGN_IN, .bearer = false});
  ASSERT_EQ(signed_in->status, 200);
  token = Json::parse(signed_in->body)["token"].get<std::string>();
  EXPECT_EQ(send({.body = sync_body(EMPTY_ROWS, "light")})->status, 400) << "a new device's first answer is full";
  EXPECT_EQ(send({.body = sync_body(EMPTY_ROWS, "full")})->status, 200);
  EXPECT_EQ(send({.body = sync_body(EMPTY_ROWS, "light")})->status, 200);

  fake->with([](State& s) { s.sign_out_devices(DEMO_EMAIL); });
  EXPECT_EQ(send({.body = sync_body(EMPTY_ROWS, "light")})->status, 401);
  EXPECT_EQ(send({.path = "/api/desktop/sign-out", .content_type = ""})->status, 400)
      << "a device the service signed out has no token left to sign out with";
  EXPECT_EQ(fake->with([](State& s) { return s.violations.size(); }), 2u);
}

TEST_F(ContractTest, SignInRefusalsCarryTheCodesThePageKnows) {
  fake->with([](State& s) { s.account(DEMO_CODE_EMAIL)->second_factor = DEMO_CODE; });
  const std::string device = R"("device":{"name":"Mac","platform":"macos","appVersion":"1.0.27"}})";
  const struct {
    std::string body;
    const char* code;
  } cases[] = {
      {R"({"email":"demo@quorvane.test","password":"nope",)" + device, "INVALID_EMAIL_OR_PASSWORD"},
      {R"({"email":"demo-code@quorvane.test","password":"demo-password","code":"111111",)" + device, "INVALID_CODE"},
      {R"({"email":"demo-code@quorvane.test","password":"demo-password","code":"abcde-12345",)" + device,
       "INVALID_BACKUP_CODE"},
  };
  for (const auto& c : cases) {
    const auto answer = send({.path = "/api/desktop/sign-in", .body = c.body, .bearer = false});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401);
    EXPECT_EQ(Json::parse(answer->body).value("code", ""), c.code);
  }
}

// Each staging op of the control path shows in the next full answer.
TEST_F(ContractTest, ControlOpsStageWhatTheFullAnswerCarries) {
  const Json project = {{"id", "p9"}, {"name", "Atlas"}, {"client", "Acme"}, {"color", "teal"},
                        {"space", "Ops"}, {"readOnly", true}};
  const Json task = {{"id", "t9"}, {"projectId", "p9"}, {"number", 9}, {"title", "Plan"}, {"parentNumber", 2}};
  const Json star = {{"date", "2026-03-02"}, {"earned", 2}, {"expected", true}};
  const struct {
    const char* name;
    Json op;
    std::function<void(const Json& answer)> check;
  } cases[] = {
      {"settings merged over the defaults",
       {{"op", "settings"}, {"settings", {{"requireProject", true}, {"timeZone", "Pacific/Auckland"}}}},
       [](const Json& a) {
         Json expected = default_settings();
         expected["requireProject"] = true;
         expected["timeZone"] = "Pacific/Auckland";
         EXPECT_EQ(a["settings"], expected);
         EXPECT_EQ(a["settings"].begin().key(), "workdayStart") << "the defaults' order holds";
       }},
      {"projects", {{"op", "projects"}, {"projects", {project}}}, [&](const Json& a) { EXPECT_EQ(a["projects"], Json::array({project})); }},
      {"tasks", {{"op", "tasks"}, {"tasks", {task}}}, [&](const Json& a) { EXPECT_EQ(a["tasks"], Json::array({task})); }},
      {"account",
       {{"op", "account"}, {"email", DEMO_EMAIL}, {"name", "Ada Lovelace"}, {"role", "owner"},
        {"team", {{"id", "t2"}, {"name", "Engines"}}}, {"approver", "Charles"}},
       [](const Json& a) {
         EXPECT_EQ(a["user"]["name"], "Ada Lovelace");
         EXPECT_EQ(a["user"]["role"], "owner");
         EXPECT_EQ(a["team"]["name"], "Engines");
         EXPECT_EQ(a["approver"], "Charles");
       }},
      {"a star", {{"op", "tolva"}, {"tolva", star}}, [&](const Json& a) { EXPECT_EQ(a["tolva"], star); }},
      {"no star", {{"op", "tolva"}}, [](const Json& a) { EXPECT_FALSE(a.contains("tolva")); }},
      {"AI seats to ask about",
       {{"op", "aiSeats"}, {"ask", {"claude_code", "cursor"}}},
       [](const Json& a) {
         EXPECT_EQ(a["aiSeats"], (Json{{"answers", Json::object()}, {"ask", {"claude_code", "cursor"}}}));
       }},
  };
  for (const auto& c : cases) {
    const auto done = send({.path = "/_fake/control", .body = c.op.dump(), .agent = "", .bearer = false});
    ASSERT_TRUE(done) << c.name;
    EXPECT_EQ(done->status, 204) << c.name << ": " << done->body;
    const auto answer = send({.body = sync_body(EMPTY_ROWS)});
    ASSERT_EQ(answer->status, 200) << c.name << ": " << answer->body;
    c.check(Json::parse(answer->body));
  }

  const Json refused[] = {
      {{"op", "settings"}, {"settings", Json::array()}},
      {{"op", "projects"}, {"projects", Json::object()}},
      {{"op", "tasks"}},
      {{"op", "account"}, {"email", "nobody@quorvane.test"}, {"name", "X"}},
      {{"op", "aiSeats"}, {"ask", "claude_code"}},
      {{"op", "timesheet"}, {"timesheet", Json::array()}},
      {{"op", "fault"}, {"kind", "hangUp"}},
  };
  for (const Json& op : refused) {
    EXPECT_GE(send({.path = "/_fake/control", .body = op.dump(), .agent = "", .bearer = false})->status, 400) << op.dump();
  }
  EXPECT_TRUE(fake->with([](State& s) { return s.violations; }).empty());
}

// A seat answered, a row sorted and a week sent change what the service
// answers next, as a person would see it after each step.
TEST_F(ContractTest, AnswersToTheStagedQuestionsChangeWhatComesBack) {
  ASSERT_TRUE(control({{"op", "aiSeats"}, {"ask", {"claude_code", "cursor"}}}));
  EXPECT_EQ(send({.method = "PUT", .path = "/api/desktop/ai-seats", .body = R"({"toolId":"claude_code","answer":"own_plan"})"})
                ->status,
            204);
  const Json full = Json::parse(send({.body = sync_body(EMPTY_ROWS)})->body);
  EXPECT_EQ(full["aiSeats"], (Json{{"answers", {{"claude_code", "own_plan"}}}, {"ask", {"cursor"}}}));

  const Json sheet = {{"date", "2026-03-02"},
                      {"looseTotal", 95},
                      {"loose",
                       {{{"kind", "app"}, {"name", "Figma"}, {"minutes", 50}, {"suggestion", {{"projectId", "p1"}}}},
                        {{"kind", "site"}, {"name", "github.com"}, {"minutes", 45}, {"suggestion", nullptr}}}},
                      {"projects", {{"p1", {{"name", "Atlas"}}}}},
                      {"week",
                       {{"week", "2026-03-02"}, {"last", false}, {"worked", 600}, {"unsorted", 95}, {"approvalOn", true},
                        {"canSubmit", true}, {"status", "open"}, {"notYet", nullptr}, {"approver", "manager"}}}};
  ASSERT_TRUE(control({{"op", "timesheet"}, {"timesheet", sheet}}));
  const auto timesheet = [&] {
    return Json::parse(send({.method = "GET", .path = "/api/desktop/timesheet", .content_type = ""})->body);
  };
  EXPECT_EQ(timesheet(), sheet);
  EXPECT_EQ(send({.path = "/api/desktop/timesheet/sort",
                  .body = R"({"date":"2026-03-02","name":{"kind":"app","name":"Figma"},"projectId":"p1"})"})
                ->status,
            204);
  Json sorted = timesheet();
  EXPECT_EQ(sorted["looseTotal"], 45);
  EXPECT_EQ(sorted["week"]["unsorted"], 45);
  ASSERT_EQ(sorted["loose"].size(), 1u);
  EXPECT_EQ(sorted["loose"][0]["name"], "github.com");
  EXPECT_EQ(send({.path = "/api/desktop/timesheet/sort",
                  .body = R"({"date":"2026-03-02","name":{"kind":"site","name":"github.com"},"projectId":null})"})
                ->status,
            204);
  EXPECT_EQ(timesheet()["week"]["unsorted"], 0);
  EXPECT_EQ(send({.path = "/api/desktop/timesheet/submit", .body = R"({"week":"2026-03-02"})"})->status, 204);
  EXPECT_EQ(timesheet()["week"]["status"], "submitted");

  const Json held = *control({{"op", "held"}});
  EXPECT_EQ(held["aiSeatAnswers"], (Json{{DEMO_EMAIL, {{"claude_code", "own_plan"}}}}));
  EXPECT_EQ(held["sorted"].size(), 2u);
  EXPECT_EQ(held["submittedWeeks"], (Json::array({{{"week", "2026-03-02"}}})));
  EXPECT_EQ(held["violations"], Json::array());
}

// Each transport fault, scripted through the control path, as a client meets
// it: whether an answer's head came, how much of its body, and whether the
// request failed.
TEST_F(ContractTest, FaultsBreakTheAnswerWhereTheyAreScripted) {
  struct Case {
    const char* name;
    Json fault;
    bool head;
    bool whole_body;
    bool failed;
  };
  // Longer than the client waits here; the service ends it when it stops.
  constexpr int UNTIL_STOPPED_MS = 600'000;
  const Case cases[] = {
      {"closed connection", {{"kind", "close"}}, false, false, true},
      {"truncated body", {{"kind", "cutBody"}}, true, false, true},
      {"slow head", {{"kind", "delayHead"}, {"delayMs", UNTIL_STOPPED_MS}}, false, false, true},
      {"a short delay", {{"kind", "delayHead"}, {"delayMs", 10}}, true, true, false},
  };
  const std::size_t whole = send({.method = "GET", .path = "/api/desktop/me", .content_type = ""})->body.size();
  for (const Case& c : cases) {
    Json fault = c.fault;
    fault["op"] = "fault";
    fault["path"] = "/api/desktop/me";
    ASSERT_TRUE(control(fault)) << c.name;
    auto quick = client();
    // Left to chance only: that an answer's head, when it comes, comes within 2 s.
    quick->set_read_timeout(std::chrono::seconds(2));
    httplib::Request req = request({.method = "GET", .path = "/api/desktop/me", .content_type = ""});
    bool head = false;
    std::size_t body = 0;
    req.response_handler = [&](const httplib::Response&) {
      head = true;
      return true;
    };
    req.content_receiver = [&](const char*, std::size_t size, std::uint64_t, std::uint64_t) {
      body += size;
      return true;
    };
    const auto answer = quick->send(req);
    EXPECT_EQ(head, c.head) << c.name;
    EXPECT_EQ(body == whole, c.whole_body) << c.name << ": " << body << " of " << whole << " bytes";
    EXPECT_EQ(!answer, c.failed) << c.name;
  }
  EXPECT_EQ(fake->with([](State& s) { return s.faults.size(); }), 0u);
}

// One connection made by hand, to send a request when the test says:
// trusting the service's authority, with nothing of a client library
// between.
class HandMadeConnection {
 public:
  HandMadeConnection(std::uint16_t port, const std::string& ca_pem) : context_(SSL_CTX_new(TLS_client_method())) {
    BIO* bio = BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size()));
    X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(context_), ca);
    X509_free(ca);
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    shaken_ = SSL_connect(ssl_) == 1;
  }
  ~HandMadeConnection() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
    SSL_CTX_free(context_);
  }
  HandMadeConnection(const HandMadeConnection&) = delete;
  HandMadeConnection& operator=(const HandMadeConnection&) = delete;

  bool shaken() const { return shaken_; }

  // The first line of the answer to the request; empty when the connection
  // ended before it.
  std::string ask(const std::string& request) {
    if (SSL_write(ssl_, request.data(), static_cast<int>(request.size())) <= 0) return {};
    std::string in;
    char buffer[4096];
    while (in.find("\r\n") == std::string::npos) {
      const int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n <= 0) return {};
      in.append(buffer, static_cast<std::size_t>(n));
    }
    return in.substr(0, in.find("\r\n"));
  }

  // Whether the service ended the connection (what is left of an answer
  // read on the way).
  bool ended() {
    char buffer[4096];
    for (;;) {
      const int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n <= 0) return true;
    }
  }

 private:
  SSL_CTX* context_;
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  bool shaken_ = false;
};

// A client on a busy machine may send its first request seconds after its
// handshake: the connection waits for it, and the service, stopping, ends
// the connection it keeps open for the next.
TEST_F(ContractTest, AConnectionWaitsForARequestSentLateAndEndsWhenTheServiceStops) {
  HandMadeConnection connection(fake->port(), fake->ca_pem());
  ASSERT_TRUE(connection.shaken());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(connection.ask("GET /api/desktop/me HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " + std::string(AGENT) +
                           "\r\nAuthorization: Bearer " + token + "\r\n\r\n"),
            "HTTP/1.1 200 OK");
  fake.reset();
  EXPECT_TRUE(connection.ended());
}

}  // namespace
}  // namespace fake_service
