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
//   {"op":"screenshots","from":n}  answers {"screenshots":[{"query":[[name,value],...],"contentType":...,
//     "base64":<the body>}]}, the uploads from the n-th (0 when left out) on, in their order
//   {"op":"held"}  answers with what the service holds:
//     {"rows":{"<body key>":{"<row key>":<row>}}, "received":{"<body key>":{"<row key>":<times>}},
//      "notePictures":[{"query":{...},"bytes":n,"contentType":...}], "screenshots":n,
//      "devices":[{"email":...,"signedOut":bool}], "aiSeatAnswers":{"<e-mail>":{"<tool id>":<answer>}},
//      "sorted":[<sort body>], "submittedWeeks":[<submit body>], "violations":["METHOD path: rule"]}
//   Row keys: "id"; minutes "sessionId|minute"; notes "clientId".
//
// What the service holds (State) and the demo's world are in state.h, with
// the JSON they carry.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

namespace tracker_core::testing {
class Child;
}

namespace fake_service {

struct State;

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

// The demo account and company of the demo run.
inline constexpr const char* DEMO_EMAIL = "demo@quorvane.test";
inline constexpr const char* DEMO_PASSWORD = "demo-password";
// A second demo account that asks for a code after the password.
inline constexpr const char* DEMO_CODE_EMAIL = "demo-code@quorvane.test";
inline constexpr const char* DEMO_CODE = "246810";
// The demo company's first project, "Website". Its projects and tasks have
// UUIDs for ids, as the service's do.
inline constexpr const char* DEMO_PROJECT = "3f0a6c52-8e1b-4d2a-9b7e-5c1d00000001";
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

  // The caller sees State whole through state.h.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(*state_);
  }

  void fault(Fault f);

  struct Impl;

 private:
  FakeService();

  std::mutex mutex_;
  std::unique_ptr<State> state_;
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
