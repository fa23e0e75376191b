#pragma once
// The service's API on 127.0.0.1 over real TLS, for tests and the demo run.
//
// It holds accounts, devices and their tokens, second-factor codes and
// trust tokens, consent, plan holds, the rows it received (a row sent again
// replaces itself), answers to requests, notices, update offers and what a
// full answer carries. Faults are scripted per path: a delay before the
// answer head, a connection closed without an answer, a body cut off or
// stalled halfway, a redirect, a success that is not JSON, or any status
// with any body.
//
// Any token it does not know, or one it signed out, gets 401 with the code
// "device_signed_out".
//
// Tests change and read the state under the service's lock with with().
// A service started as a child process is scripted through POST
// "/_fake/control" with one JSON command:
//   {"op":"fault","path":...,"kind":"delayHead|close|cutBody|stallBody|redirect|notJson|answer",
//    "delayMs":...,"status":...,"body":...,"times":...,"skip":...}
//   {"op":"serverTime","ms":...}            (no "ms": the real clock again)
//   {"op":"signOut","email":...}
//   {"op":"notice","notice":{"id","seq","text","title","url"}}
//   {"op":"answerRequest","id":...,"status":...}
//   {"op":"planHold","email":...,"code":...}  (no "code": no hold)
//   {"op":"needsConsent","email":...,"on":true|false}
//     (on for a signed-in account: a new privacy notice, its syncs refused until it agrees)
//   {"op":"offer","version":...,"notes":...,"signature":...,"package":...}  (no "version": none)
//   {"op":"settings","settings":{...}}     (merged over default_settings(); replaces what was set before)
//   {"op":"projects","projects":[...]}     {"op":"tasks","tasks":[...]}
//   {"op":"account","email":...,"name":...,"role":...,"team":{"id","name"}|null,"approver":...|null}
//     (a key left out keeps its value; "team" and "approver" are the company's)
//   {"op":"tolva","tolva":{...}}           (no "tolva": no star)
//   {"op":"aiSeats","ask":["<tool id>",...]}  (the paid AI tools each account is asked about until it answers)
//   {"op":"timesheet","timesheet":{...}}   (GET "/timesheet" answers it; a sort takes its row out of
//     "loose", "looseTotal" and "week.unsorted"; a submit of its week makes "week.status" "submitted")
//   {"op":"held"}  answers with what the service holds:
//     {"rows":{"<body key>":{"<row key>":<row>}}, "received":{"<body key>":{"<row key>":<times>}},
//      "notePictures":[{"query":{...},"bytes":n,"contentType":...}], "screenshots":n,
//      "devices":[{"email":...,"signedOut":bool}], "aiSeatAnswers":{"<e-mail>":{"<tool id>":<answer>}},
//      "sorted":[<sort body>], "submittedWeeks":[<submit body>], "violations":["METHOD path: rule"]}
//   Row keys: "id"; minutes "sessionId|minute"; notes "clientId".

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tracker_core::testing {
class Child;
}

namespace fake_service {

using Json = nlohmann::ordered_json;

struct Account {
  std::string email;  // matched without regard to ASCII case
  std::string password;
  std::string user_id;
  std::string name;
  std::string role = "employee";  // a role the service gives, such as "employee" or "owner"
  std::optional<std::string> second_factor;  // the code asked for after the password
  bool needs_consent = false;
  std::optional<std::uint32_t> consented_version;
  std::optional<std::string> plan_hold;  // "company_suspended" or "not_on_plan" refuses every sync
  std::int64_t notice_seq = 0;           // the highest notice the device said it showed
  std::map<std::string, std::string> ai_answers;
};

struct Device {
  std::string token;
  std::string email;
  Json info;  // the "device" of the sign-in body
  bool signed_out = false;
};

// What full answers carry; a null value leaves its key out.
struct Company {
  Json team;
  Json approver;
  Json settings = Json::object();
  Json added_today;
  Json projects = Json::array();
  Json tasks = Json::array();
  Json tolva;
  std::vector<std::string> ai_ask;
  Json setup;
  Json owner_plan;
  Json dashboard_url;
  Json notices = Json::array();  // each {"id","seq","text","title","url"}; sent while seq is above the account's
  Json timesheet = Json::object();
};

struct Offer {
  std::string version;
  std::string notes;
  std::string signature;
  std::string package;  // served at "/updates/package"
};

struct Upload {
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::string body;
  std::string content_type;
};

// One request as it arrived.
struct Seen {
  std::string method;
  std::string path;
  std::string query;  // as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

enum class FaultKind {
  DelayHead,  // wait, then answer as usual
  Close,      // close the connection without an answer
  CutBody,    // send the head and half the body, then close
  StallBody,  // send the head and half the body, wait, then the rest
  Redirect,   // 302 to another path of this service
  NotJson,    // 200 with an HTML body
  Answer,     // this status and body instead of the usual answer
};

struct Fault {
  std::string path;  // the request path it applies to, e.g. "/api/desktop/sync"; empty: any
  FaultKind kind = FaultKind::Answer;
  std::chrono::milliseconds delay{0};  // cut short when the service stops
  int status = 200;
  std::string body;
  int times = 1;
  int skip = 0;  // matching requests answered as usual before the fault applies
};

struct State {
  std::vector<Account> accounts;
  std::vector<Device> devices;
  std::map<std::string, std::string> trust_tokens;  // token -> lower-case e-mail
  Company company;
  std::optional<std::int64_t> server_time_ms;  // the clock answers carry; the real one when none
  std::optional<Offer> offer;
  std::deque<Fault> faults;

  // Received, by body key ("sessions", "minutes", ...) and row key, as
  // compact JSON text; a row sent again replaces the one kept.
  std::map<std::string, std::map<std::string, std::string>> rows;
  // How many times each of those rows arrived.
  std::map<std::string, std::map<std::string, int>> received;
  std::map<std::string, std::pair<std::string, std::string>> requests;  // id -> (e-mail, status)
  std::vector<std::string> answers_asked;  // "light" or "full", per accepted sync
  std::vector<Upload> screenshots;
  std::vector<Upload> note_pictures;
  std::vector<Json> sorted;
  std::vector<Json> submitted_weeks;
  std::vector<Seen> seen;
  // Each request refused for breaking the contract: "METHOD path: rule".
  std::vector<std::string> violations;
  std::set<std::string> synced_tokens;      // devices whose sync the service answered
  std::set<std::string> told_signed_out;    // tokens answered "device_signed_out"

  Account& add_account(std::string email, std::string password, std::string name);
  Account* account(std::string_view email);
  // A signed-in device, as after a sign-in; returns its token.
  std::string add_device(const std::string& email);
  // The service signs every device of the account out.
  void sign_out_devices(std::string_view email);
  // The request of that id gets that status.
  void answer_request(const std::string& id, std::string status);
  std::int64_t now_ms() const;
  // Paths of the requests seen, in order.
  std::vector<std::string> paths() const;
};

// The demo account and company of the demo run.
inline constexpr const char* DEMO_EMAIL = "demo@quorvane.test";
inline constexpr const char* DEMO_PASSWORD = "demo-password";
// A second demo account that asks for a code after the password.
inline constexpr const char* DEMO_CODE_EMAIL = "demo-code@quorvane.test";
inline constexpr const char* DEMO_CODE = "246810";
// The demo company's first project, "Website". Its projects and tasks have
// UUIDs for ids, as the service's do.
inline constexpr const char* DEMO_PROJECT = "3f0a6c52-8e1b-4d2a-9b7e-5c1d00000001";
void add_demo(State& state);
// The company settings a service sends when it changes none of them.
Json default_settings();
// A fuller demo: a schedule, a project with a space and a client, its task
// and a star for the day of now_ms.
void add_demo_world(State& state, std::int64_t now_ms);
// The demo's star record for that local date ("YYYY-MM-DD"): three pieces in.
Json demo_star(const std::string& date);
// What the "held" control op answers.
Json held(const State& state);
// 48 random hex digits: a device's or a sign-in's token.
std::string random_token();

class FakeService {
 public:
  // Listens on 127.0.0.1; port 0 lets the system choose one.
  static std::expected<std::unique_ptr<FakeService>, std::string> start(std::uint16_t port = 0);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& ca_pem() const;

  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(state_);
  }

  void fault(Fault f) {
    with([&](State& s) { s.faults.push_back(std::move(f)); });
  }

  struct Impl;

 private:
  FakeService() = default;

  std::mutex mutex_;
  State state_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Impl> impl_;
};

// A service run as a child process of the program at program_path, which
// writes its CA certificate to ca_file. Stopped when destroyed.
class ChildService {
 public:
  static std::expected<std::unique_ptr<ChildService>, std::string> start(const std::string& program_path,
                                                                         const std::string& ca_file);
  ~ChildService();
  ChildService(const ChildService&) = delete;
  ChildService& operator=(const ChildService&) = delete;

  const std::string& origin() const { return origin_; }

 private:
  ChildService() = default;
  std::unique_ptr<tracker_core::testing::Child> process_;
  std::string origin_;
};

}  // namespace fake_service
