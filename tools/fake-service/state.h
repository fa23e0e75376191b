#pragma once
// What the fake service holds, and the demo's accounts and company; tests
// change and read it with FakeService::with().

#include <cstdint>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/fake-service/fake_service.h"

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

// The demo accounts and company (DEMO_EMAIL, DEMO_CODE_EMAIL, DEMO_PROJECT).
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

}  // namespace fake_service
