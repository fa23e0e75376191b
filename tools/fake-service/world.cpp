#include <openssl/rand.h>

#include <algorithm>
#include <string>

#include "tools/fake-service/fake_service.h"
#include "tracker-core/clock.h"
#include "tracker-core/json.h"
#include "tracker-core/unicode.h"

// What the fake service holds: accounts, devices, the demo worlds and what
// the "held" control op reports. The server's routes are in fake_service.cpp.
namespace fake_service {

std::string random_token() {
  unsigned char bytes[24];
  RAND_bytes(bytes, sizeof bytes);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 15]);
  }
  return out;
}

// ---- State ---------------------------------------------------------------

Account& State::add_account(std::string email, std::string password, std::string name) {
  Account a;
  a.user_id = "user-" + std::to_string(accounts.size() + 1);
  a.email = std::move(email);
  a.password = std::move(password);
  a.name = std::move(name);
  accounts.push_back(std::move(a));
  return accounts.back();
}

Account* State::account(std::string_view email) {
  for (Account& a : accounts) {
    if (tracker_core::unicode::equals_ascii_ignoring_case(a.email, email)) return &a;
  }
  return nullptr;
}

std::string State::add_device(const std::string& email) {
  Device d;
  d.token = random_token();
  d.email = email;
  d.info = Json::object();
  // A device made here stands for one that has synced before; one signed in
  // through the API must ask for a full answer first.
  synced_tokens.insert(d.token);
  devices.push_back(d);
  return d.token;
}

void State::sign_out_devices(std::string_view email) {
  for (Device& d : devices) {
    if (tracker_core::unicode::equals_ascii_ignoring_case(d.email, email)) d.signed_out = true;
  }
}

void State::answer_request(const std::string& id, std::string status) { requests[id].second = std::move(status); }

std::int64_t State::now_ms() const {
  return server_time_ms ? *server_time_ms : tracker_core::SystemClock::instance().wall_ms();
}

std::vector<std::string> State::paths() const {
  std::vector<std::string> out;
  for (const Seen& s : seen) out.push_back(s.path);
  return out;
}

namespace {

// Ids of the demo world's other projects and its tasks.
constexpr const char* MOBILE_PROJECT = "3f0a6c52-8e1b-4d2a-9b7e-5c1d00000002";
constexpr const char* BRAND_PROJECT = "3f0a6c52-8e1b-4d2a-9b7e-5c1d00000003";
constexpr const char* LANDING_TASK = "a7e4b190-2c6d-4f3e-8a15-6b9e00000001";
constexpr const char* SIGN_IN_TASK = "a7e4b190-2c6d-4f3e-8a15-6b9e00000002";
constexpr const char* COLOURS_TASK = "a7e4b190-2c6d-4f3e-8a15-6b9e00000003";

}  // namespace

void add_demo(State& s) {
  Account& a = s.add_account(DEMO_EMAIL, DEMO_PASSWORD, "Demo User");
  a.role = "employee";
  s.company.team = Json{{"id", "team-1"}, {"name", "Demo Team"}};
  s.company.approver = "Demo Manager";
  s.company.projects = Json::array({
      Json{{"id", DEMO_PROJECT}, {"name", "Website"}, {"client", "Northwind"}, {"color", "blue"}},
      Json{{"id", MOBILE_PROJECT}, {"name", "Mobile app"}, {"client", nullptr}, {"color", "green"}},
  });
  s.company.tasks = Json::array({
      Json{{"id", LANDING_TASK}, {"projectId", DEMO_PROJECT}, {"number", 1}, {"title", "New landing page"}},
      Json{{"id", SIGN_IN_TASK}, {"projectId", MOBILE_PROJECT}, {"number", 2}, {"title", "Sign-in screen"}},
  });
  s.company.setup = "demo-1";
  Account& coded = s.add_account(DEMO_CODE_EMAIL, DEMO_PASSWORD, "Demo Coder");
  coded.second_factor = DEMO_CODE;
}

Json default_settings() {
  return Json{{"workdayStart", "10:00"},
              {"lunchAt", "13:30"},
              {"workdayEnd", "19:00"},
              {"workDays", {1, 2, 3, 4, 5, 6}},
              {"scheduleReminders", true},
              {"daysOff", Json::array()},
              {"timeZone", "Asia/Kolkata"},
              {"autoEndMinutes", 60},
              {"freeBreakMinutes", 60},
              {"breakPromptAfterMinutes", 10},
              {"screenshotsPerHour", 0},
              {"requireProject", false},
              {"agentWorkMinutes", 20},
              {"agentSecondsFrom", nullptr},
              {"aiTokenReading", false},
              {"webWaitFrom", nullptr},
              {"webAiSites", Json::array()},
              {"machineWaitFrom", nullptr},
              {"unusualActivityChecks", true},
              {"meetingAutoMinutes", 120},
              {"hiddenInScreenshots", Json{{"apps", Json::array()}, {"sites", Json::array()}}},
              {"country", "IN"},
              {"clock24", false}};
}

void add_demo_world(State& s, std::int64_t now_ms) {
  Json settings = default_settings();
  // A schedule that holds whenever the demo runs: every day, in UTC.
  settings["workdayStart"] = "08:00";
  settings["lunchAt"] = "12:30";
  settings["workdayEnd"] = "17:00";
  settings["workDays"] = {0, 1, 2, 3, 4, 5, 6};
  settings["timeZone"] = "UTC";
  settings["screenshotsPerHour"] = 2;
  s.company.settings = std::move(settings);
  s.company.projects.push_back(Json{{"id", BRAND_PROJECT},
                                    {"name", "Brand refresh"},
                                    {"client", "Contoso"},
                                    {"color", "violet"},
                                    {"space", "Design"}});
  s.company.tasks.push_back(Json{{"id", COLOURS_TASK},
                                 {"projectId", BRAND_PROJECT},
                                 {"number", 3},
                                 {"title", "Pick the new colours"},
                                 {"parentNumber", nullptr}});
  s.company.tolva = demo_star(tracker_core::iso_utc(now_ms).substr(0, 10));
}

Json demo_star(const std::string& date) {
  return Json{{"date", date},
              {"pieces", 0b00111},
              {"earned", 3},
              {"complete", false},
              {"streak", 4},
              {"line", "Three pieces in: a steady start."},
              {"stickers", Json::array()},
              {"tolva", Json{{"latest", Json::array({Json{{"from", "Demo Manager"}, {"reason", "helpful"}}})},
                             {"count", 1}}},
              {"sky", Json{{"stars", 12}, {"goal", 20}}},
              {"expected", true},
              {"worked", true},
              {"endFinishes", false}};
}

Json held(const State& s) {
  Json rows = Json::object();
  for (const auto& [kind, kept] : s.rows) {
    Json of_kind = Json::object();
    for (const auto& [key, text] : kept) of_kind[key] = Json::parse(text);
    rows[kind] = std::move(of_kind);
  }
  Json received = Json::object();
  for (const auto& [kind, counts] : s.received) {
    Json of_kind = Json::object();
    for (const auto& [key, times] : counts) of_kind[key] = times;
    received[kind] = std::move(of_kind);
  }
  Json pictures = Json::array();
  for (const Upload& u : s.note_pictures) {
    Json query = Json::object();
    for (const auto& [name, value] : u.query) query[name] = value;
    pictures.push_back(Json{{"query", query}, {"bytes", u.body.size()}, {"contentType", u.content_type}});
  }
  Json devices = Json::array();
  for (const Device& d : s.devices) devices.push_back(Json{{"email", d.email}, {"signedOut", d.signed_out}});
  Json seats = Json::object();
  for (const Account& a : s.accounts) {
    if (a.ai_answers.empty()) continue;
    Json answers = Json::object();
    for (const auto& [tool, answer] : a.ai_answers) answers[tool] = answer;
    seats[a.email] = std::move(answers);
  }
  return Json{{"rows", rows},
              {"received", received},
              {"notePictures", pictures},
              {"screenshots", s.screenshots.size()},
              {"devices", devices},
              {"aiSeatAnswers", seats},
              {"sorted", s.sorted},
              {"submittedWeeks", s.submitted_weeks},
              {"violations", s.violations}};
}

}  // namespace fake_service
