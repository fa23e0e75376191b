#include "tools/fake-service/fake_service.h"
#include "tools/fake-service/state.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "tools/fake-service/contract.h"
#include "tools/fake-service/tls.h"
#include "tracker-core/clock.h"
#include "tracker-core/json.h"
#include "tracker-core/unicode.h"

namespace fake_service {
namespace {

namespace cj = tracker_core::json;

constexpr std::string_view API = "/api/desktop";
constexpr std::size_t WORKERS = 32;

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

Reply json_reply(int status, const Json& body) { return {status, body.dump(), "application/json"}; }
Reply no_content() { return {204, {}, {}}; }
Reply error_reply(int status, const std::string& code, const std::string& text) {
  return json_reply(status, Json{{"error", text}, {"code", code}});
}

std::string query_of(const std::string& target) {
  const auto q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// The fields of one JSON object the service needs, read by the same strict
// rules as the application's.
template <class... Keys>
std::optional<std::string> row_key(cj::Value row, Keys... keys) {
  cj::Reader r(row);
  std::string key;
  auto add = [&](std::string_view name) {
    std::string part;
    r.required(name, part);
    if (!key.empty()) key += '|';
    key += part;
  };
  (add(keys), ...);
  if (!r.ok()) return std::nullopt;
  return key;
}

}  // namespace

// ---- The server ----------------------------------------------------------

namespace {

// The scripted delays. They end early when the service stops, so that a
// test can script a delay far longer than any time-out it checks (and than
// any slowness of a busy machine) without waiting it out.
class Delays {
 public:
  void wait(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    stopped_changed_.wait_for(lock, delay, [this] { return stopped_; });
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    stopped_changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable stopped_changed_;
  bool stopped_ = false;
};

// Shuts down the connections accepted on the service's port whose client's
// port `which` picks, found among the process's sockets (neither the
// listening one nor a client's in this same process). A socket is only shut
// down, never closed here: the server still owns it.
void shut_connections(std::uint16_t service_port, const std::function<bool(std::uint16_t)>& which) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    sockaddr_in local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != service_port ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0)
      continue;
    if (which(ntohs(peer.sin_port))) ::shutdown(fd, SHUT_RDWR);
  }
}

// Shuts down the connection a request came on, so that the client reads the
// end of the stream where the answer's head should be.
void shut_connection(const httplib::Request& req) {
  shut_connections(static_cast<std::uint16_t>(req.local_port),
                   [&](std::uint16_t client) { return client == req.remote_port; });
}

// Takes minutes off a count of the timesheet, never below 0.
void take_minutes(Json& object, const char* key, std::int64_t minutes) {
  if (object.is_object() && object.contains(key) && object[key].is_number())
    object[key] = std::max<std::int64_t>(0, object[key].get<std::int64_t>() - minutes);
}

}  // namespace

struct FakeService::Impl {
  Pki pki;
  std::unique_ptr<httplib::SSLServer> server;
  std::atomic<bool> listen_ended = false;
  std::thread thread;
  std::shared_ptr<Delays> delays = std::make_shared<Delays>();
};

namespace {

struct Handler {
  std::mutex& mutex;
  State& state;
  std::string origin;
  std::shared_ptr<Delays> delays;

  Device* device_of(const httplib::Request& req) {
    const std::string auth = req.get_header_value("Authorization");
    if (!auth.starts_with("Bearer ")) return nullptr;
    const std::string token = auth.substr(7);
    for (Device& d : state.devices) {
      if (d.token == token && !d.signed_out) return &d;
    }
    return nullptr;
  }

  Json status_json(Account& a, bool light, const std::optional<std::vector<std::string>>& notes_saved) {
    const Company& c = state.company;
    const bool full = !light;
    Json s = Json::object();
    s["light"] = light;
    if (notes_saved) s["notesSaved"] = *notes_saved;
    s["user"] = Json{{"id", a.user_id}, {"name", a.name}, {"email", a.email}, {"role", a.role}};
    if (full && !c.team.is_null()) s["team"] = c.team;
    if (full && !c.approver.is_null()) s["approver"] = c.approver;
    s["needsConsent"] = a.needs_consent;
    if (full && !c.settings.is_null()) s["settings"] = c.settings;
    s["serverTime"] = tracker_core::iso_utc(state.now_ms());
    Json requests = Json::array();
    for (const auto& [id, owner] : state.requests) {
      if (tracker_core::unicode::equals_ascii_ignoring_case(owner.first, a.email))
        requests.push_back(Json{{"id", id}, {"status", owner.second}});
    }
    s["requests"] = std::move(requests);
    if (full && !c.added_today.is_null()) s["addedToday"] = c.added_today;
    s["dashboardUrl"] = c.dashboard_url.is_null() ? Json(origin + "/dashboard") : c.dashboard_url;
    if (full) {
      s["projects"] = c.projects;
      s["tasks"] = c.tasks;
    }
    Json notices = Json::array();
    for (const Json& n : c.notices) {
      if (n.value("seq", std::int64_t{0}) > a.notice_seq) notices.push_back(n);
    }
    s["notices"] = std::move(notices);
    if (full) {
      if (!c.tolva.is_null()) s["tolva"] = c.tolva;
      Json answers = Json::object();
      for (const auto& [tool, answer] : a.ai_answers) answers[tool] = answer;
      Json ask = Json::array();
      for (const std::string& tool : c.ai_ask) {
        if (!a.ai_answers.contains(tool)) ask.push_back(tool);
      }
      s["aiSeats"] = Json{{"answers", answers}, {"ask", ask}};
    }
    if (!c.setup.is_null()) s["setup"] = c.setup;
    if (full && !c.owner_plan.is_null()) s["ownerPlan"] = c.owner_plan;
    return s;
  }

  Reply signed_out() { return error_reply(401, "device_signed_out", "This PC was signed out."); }

  Reply sign_in(const httplib::Request& req) {
    cj::Document doc;
    auto v = doc.parse(req.body);
    if (!v) return error_reply(400, "bad_request", "The request couldn't be read.");
    cj::Reader r(*v);
    std::string email, password;
    std::optional<std::string> code, trust;
    r.required("email", email).required("password", password).optional("code", code).optional("trustToken", trust);
    const auto device = r.find("device");
    if (!r.ok() || !device || !device->is_object())
      return error_reply(400, "bad_request", "The request couldn't be read.");
    Account* a = state.account(email);
    if (!a || a->password != password)
      return error_reply(401, "INVALID_EMAIL_OR_PASSWORD", "Wrong email or password.");
    std::optional<std::string> new_trust;
    if (a->second_factor) {
      const std::string lower = tracker_core::unicode::ascii_lower(a->email);
      const bool trusted = trust && state.trust_tokens.contains(*trust) && state.trust_tokens[*trust] == lower;
      if (!trusted) {
        if (!code) return json_reply(200, Json{{"token", nullptr}, {"twoFactorRequired", true}, {"trustToken", nullptr}});
        if (*code != *a->second_factor) {
          // A code in the backup codes' shape is refused as a backup code.
          static const std::regex BACKUP("^[A-Za-z0-9]{5}-?[A-Za-z0-9]{5}$");
          if (std::regex_match(*code, BACKUP))
            return error_reply(401, "INVALID_BACKUP_CODE", "That backup code didn't work, or it was already used.");
          return error_reply(401, "INVALID_CODE",
                             "That code didn't work. Check that the time on your phone is correct and try again.");
        }
        new_trust = random_token();
        state.trust_tokens[*new_trust] = lower;
      }
    }
    const std::string token = state.add_device(a->email);
    state.synced_tokens.erase(token);
    state.devices.back().info = Json::parse(simdjson::minify(*device));
    return json_reply(200, Json{{"token", token}, {"twoFactorRequired", false}, {"trustToken", cj::or_null(new_trust)}});
  }

  Reply sync(const httplib::Request& req, Account& a) {
    if (a.plan_hold) {
      const std::string text = *a.plan_hold == "not_on_plan" ? "Your company's plan doesn't include tracking."
                                                              : "Your company's account is paused.";
      return error_reply(403, *a.plan_hold, text);
    }
    if (a.needs_consent) return error_reply(403, "consent_required", "Please agree to the privacy notice first.");
    cj::Document doc;
    auto v = doc.parse(req.body);
    if (!v) return error_reply(400, "bad_request", "The request couldn't be read.");
    cj::Reader r(*v);
    std::string answer;
    std::int64_t notice_seq = 0;
    r.required("answer", answer).required("noticeSeq", notice_seq);
    if (!r.ok() || (answer != "light" && answer != "full"))
      return error_reply(400, "bad_request", "The request couldn't be read.");

    struct Kind {
      const char* key;
      std::function<std::optional<std::string>(cj::Value)> row_key;
      bool required;
    };
    const auto by_id = [](cj::Value row) { return row_key(row, "id"); };
    const Kind kinds[] = {
        {"sessions", by_id, true},
        {"breaks", by_id, true},
        {"requests", by_id, true},
        {"minutes", [](cj::Value row) { return row_key(row, "sessionId", "minute"); }, true},
        {"projectSpans", by_id, true},
        {"unusual", by_id, true},
        {"aiUse", [](cj::Value row) { return row_key(row, "sessionId", "from", "agent", "model"); }, true},
        {"notes", [](cj::Value row) { return row_key(row, "clientId"); }, false},
    };
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> incoming;
    for (const Kind& kind : kinds) {
      const auto list = r.find(kind.key);
      if (!r.ok() || (!list && kind.required) || (list && !list->is_array()))
        return error_reply(400, "bad_request", std::string("The request's \"") + kind.key + "\" couldn't be read.");
      if (!list) continue;
      const simdjson::dom::array rows = list->get_array().value_unsafe();
      for (cj::Value row : rows) {
        const auto key = kind.row_key(row);
        if (!key) return error_reply(400, "bad_request", std::string("A row of \"") + kind.key + "\" couldn't be read.");
        incoming[kind.key].emplace_back(*key, simdjson::minify(row));
      }
    }
    std::vector<std::string> saved;
    for (auto& [key, rows] : incoming) {
      for (auto& [row_key, text] : rows) {
        if (key == "requests") state.requests.try_emplace(row_key, a.email, "pending");
        if (key == "notes") saved.push_back(row_key);
        ++state.received[key][row_key];
        state.rows[key][row_key] = std::move(text);
      }
    }
    a.notice_seq = std::max(a.notice_seq, notice_seq);
    state.answers_asked.push_back(answer);
    return json_reply(200, status_json(a, answer == "light", saved.empty() ? std::nullopt : std::optional(saved)));
  }

  Reply consent(const httplib::Request& req, Account& a) {
    cj::Document doc;
    auto v = doc.parse(req.body);
    std::uint32_t notice_version = 0;
    if (!v) return error_reply(400, "bad_request", "The request couldn't be read.");
    cj::Reader r(*v);
    r.required("noticeVersion", notice_version);
    if (!r.ok()) return error_reply(400, "bad_request", "The request couldn't be read.");
    a.needs_consent = false;
    a.consented_version = notice_version;
    return json_reply(200, status_json(a, false, std::nullopt));
  }

  Reply ai_seat(const httplib::Request& req, Account& a) {
    cj::Document doc;
    auto v = doc.parse(req.body);
    if (!v) return error_reply(400, "bad_request", "The request couldn't be read.");
    cj::Reader r(*v);
    std::string tool, answer;
    r.required("toolId", tool).required("answer", answer);
    if (!r.ok()) return error_reply(400, "bad_request", "The request couldn't be read.");
    a.ai_answers[tool] = answer;
    return no_content();
  }

  Reply keep_json(const httplib::Request& req, std::vector<Json>& into) {
    cj::Document doc;
    auto v = doc.parse(req.body);
    if (!v || !v->is_object()) return error_reply(400, "bad_request", "The request couldn't be read.");
    into.push_back(Json::parse(simdjson::minify(*v)));
    return no_content();
  }

  // A sort takes its row out of the staged timesheet's time without a project.
  Reply sort(const httplib::Request& req) {
    Reply reply = keep_json(req, state.sorted);
    Json& sheet = state.company.timesheet;
    if (reply.status != 204 || !sheet.contains("loose") || !sheet["loose"].is_array()) return reply;
    const Json name = state.sorted.back().value("name", Json::object());
    Json& loose = sheet["loose"];
    for (auto row = loose.begin(); row != loose.end(); ++row) {
      if (!row->is_object() || row->value("kind", "") != name.value("kind", "") ||
          row->value("name", "") != name.value("name", ""))
        continue;
      const std::int64_t minutes = row->value("minutes", std::int64_t{0});
      loose.erase(row);
      take_minutes(sheet, "looseTotal", minutes);
      if (sheet.contains("week")) take_minutes(sheet["week"], "unsorted", minutes);
      break;
    }
    return reply;
  }

  // The staged week, once sent, waits for approval.
  Reply submit(const httplib::Request& req) {
    Reply reply = keep_json(req, state.submitted_weeks);
    Json& sheet = state.company.timesheet;
    if (reply.status == 204 && sheet.contains("week") && sheet["week"].is_object() &&
        sheet["week"].value("week", "") == state.submitted_weeks.back().value("week", ""))
      sheet["week"]["status"] = "submitted";
    return reply;
  }

  Reply upload(const httplib::Request& req, std::vector<Upload>& into) {
    into.push_back(Upload{query_pairs(query_of(req.target)), req.body, req.get_header_value("Content-Type")});
    return no_content();
  }

  Reply update_offer() {
    if (!state.offer) return no_content();
    return json_reply(200, Json{{"version", state.offer->version},
                                {"notes", state.offer->notes},
                                {"pub_date", tracker_core::iso_utc(state.now_ms())},
                                {"url", origin + "/updates/package"},
                                {"signature", state.offer->signature}});
  }

  static std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return out;
  }

  // Commands of the control path, for a service run as a child process.
  Reply control(const httplib::Request& req) {
    Json c;
    try {
      c = Json::parse(req.body);
    } catch (const std::exception&) {
      return error_reply(400, "bad_request", "not JSON");
    }
    const std::string op = c.value("op", "");
    if (op == "held") return json_reply(200, held(state));
    if (op == "screenshots") {
      // The uploads' own bytes, from the "from"-th on, for tests that judge
      // what a picture shows.
      Json out = Json::array();
      const std::size_t from = c.value("from", std::size_t{0});
      for (std::size_t i = from; i < state.screenshots.size(); ++i) {
        const Upload& u = state.screenshots[i];
        Json query = Json::array();
        for (const auto& [name, value] : u.query) query.push_back(Json::array({name, value}));
        out.push_back(Json{{"query", query}, {"contentType", u.content_type}, {"base64", base64(u.body)}});
      }
      return json_reply(200, Json{{"screenshots", out}});
    }
    if (op == "fault") {
      Fault f;
      f.path = c.value("path", "");
      const std::string kind = c.value("kind", "answer");
      const std::pair<const char*, FaultKind> kinds[] = {{"delayHead", FaultKind::DelayHead},
                                                         {"close", FaultKind::Close},
                                                         {"cutBody", FaultKind::CutBody},
                                                         {"stallBody", FaultKind::StallBody},
                                                         {"redirect", FaultKind::Redirect},
                                                         {"notJson", FaultKind::NotJson},
                                                         {"answer", FaultKind::Answer}};
      bool known = false;
      for (const auto& [name, k] : kinds) {
        if (kind == name) {
          f.kind = k;
          known = true;
        }
      }
      if (!known) return error_reply(400, "bad_request", "unknown fault");
      f.delay = std::chrono::milliseconds(c.value("delayMs", 0));
      f.status = c.value("status", 200);
      f.body = c.value("body", "");
      f.times = c.value("times", 1);
      f.skip = c.value("skip", 0);
      state.faults.push_back(std::move(f));
    } else if (op == "serverTime") {
      if (c.contains("ms") && c["ms"].is_number_integer()) state.server_time_ms = c["ms"].get<std::int64_t>();
      else state.server_time_ms.reset();
    } else if (op == "signOut") {
      state.sign_out_devices(c.value("email", ""));
    } else if (op == "notice") {
      state.company.notices.push_back(c.value("notice", Json::object()));
    } else if (op == "answerRequest") {
      state.answer_request(c.value("id", ""), c.value("status", "approved"));
    } else if (op == "planHold") {
      Account* a = state.account(c.value("email", ""));
      if (!a) return error_reply(404, "not_found", "no such account");
      if (c.contains("code") && c["code"].is_string()) a->plan_hold = c["code"].get<std::string>();
      else a->plan_hold.reset();
    } else if (op == "needsConsent") {
      Account* a = state.account(c.value("email", ""));
      if (!a) return error_reply(404, "not_found", "no such account");
      a->needs_consent = c.value("on", true);
    } else if (op == "settings") {
      if (!c.contains("settings") || !c["settings"].is_object())
        return error_reply(400, "bad_request", "settings must be an object");
      Json settings = default_settings();
      for (const auto& [key, value] : c["settings"].items()) settings[key] = value;
      state.company.settings = std::move(settings);
    } else if (op == "projects" || op == "tasks") {
      if (!c.contains(op) || !c[op].is_array()) return error_reply(400, "bad_request", op + " must be a list");
      (op == "projects" ? state.company.projects : state.company.tasks) = c[op];
    } else if (op == "account") {
      Account* a = state.account(c.value("email", ""));
      if (!a) return error_reply(404, "not_found", "no such account");
      a->name = c.value("name", a->name);
      a->role = c.value("role", a->role);
      if (c.contains("team")) state.company.team = c["team"];
      if (c.contains("approver")) state.company.approver = c["approver"];
    } else if (op == "tolva") {
      state.company.tolva = c.value("tolva", Json());
    } else if (op == "aiSeats") {
      const Json ask = c.value("ask", Json::array());
      if (!ask.is_array() || !std::ranges::all_of(ask, [](const Json& tool) { return tool.is_string(); }))
        return error_reply(400, "bad_request", "ask must be a list of tool ids");
      state.company.ai_ask = ask.get<std::vector<std::string>>();
    } else if (op == "timesheet") {
      if (!c.contains("timesheet") || !c["timesheet"].is_object())
        return error_reply(400, "bad_request", "timesheet must be an object");
      state.company.timesheet = c["timesheet"];
    } else if (op == "offer") {
      if (c.contains("version")) {
        state.offer = Offer{c.value("version", ""), c.value("notes", ""), c.value("signature", ""),
                            c.value("package", "")};
      } else {
        state.offer.reset();
      }
    } else {
      return error_reply(400, "bad_request", "unknown op");
    }
    return no_content();
  }

  // The usual answer of a request; called under the service's lock.
  Reply route(const httplib::Request& req) {
    const std::string& m = req.method;
    const std::string& p = req.path;
    if (p == "/_fake/control" && m == "POST") return control(req);
    if (p.starts_with("/api/app/update/") && m == "GET") return update_offer();
    if (p == "/updates/package" && m == "GET") {
      if (!state.offer) return error_reply(404, "not_found", "No package.");
      return {200, state.offer->package, "application/octet-stream"};
    }
    if (!p.starts_with(API)) return error_reply(404, "not_found", "Not found.");
    const std::string path = p.substr(API.size());
    if (path == "/sign-in" && m == "POST") return sign_in(req);

    Device* d = device_of(req);
    Account* a = d ? state.account(d->email) : nullptr;
    if (!a) {
      const std::string auth = req.get_header_value("Authorization");
      if (auth.starts_with("Bearer ")) state.told_signed_out.insert(auth.substr(7));
      return signed_out();
    }
    if (path == "/sync" && m == "POST") {
      Reply r = sync(req, *a);
      if (r.status == 200) state.synced_tokens.insert(d->token);
      return r;
    }
    if (path == "/me" && m == "GET") return json_reply(200, status_json(*a, false, std::nullopt));
    if (path == "/sign-out" && m == "POST") {
      d->signed_out = true;
      return no_content();
    }
    if (path == "/consent" && m == "POST") return consent(req, *a);
    if (path == "/ai-seats" && m == "PUT") return ai_seat(req, *a);
    if (path == "/timesheet" && m == "GET") return json_reply(200, state.company.timesheet);
    if (path == "/timesheet/sort" && m == "POST") return sort(req);
    if (path == "/timesheet/submit" && m == "POST") return submit(req);
    if (path == "/screenshots" && m == "POST") return upload(req, state.screenshots);
    if (path == "/note-pictures" && m == "POST") return upload(req, state.note_pictures);
    return error_reply(404, "not_found", "Not found.");
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    std::optional<Fault> fault;
    std::optional<std::string> violation;
    {
      std::lock_guard lock(mutex);
      Seen seen{req.method, req.path, query_of(req.target), {}, req.body};
      for (const auto& [name, value] : req.headers) seen.headers[tracker_core::unicode::ascii_lower(name)] = value;
      violation = contract_violation(seen, state);
      if (violation) state.violations.push_back(req.method + " " + req.path + ": " + *violation);
      state.seen.push_back(std::move(seen));
      for (auto it = state.faults.begin(); !violation && it != state.faults.end(); ++it) {
        if (!it->path.empty() && it->path != req.path) continue;
        if (it->skip > 0) {
          --it->skip;
          break;
        }
        fault = *it;
        if (--it->times <= 0) state.faults.erase(it);
        break;
      }
    }
    if (fault && fault->kind == FaultKind::DelayHead) delays->wait(fault->delay);
    if (fault && fault->kind == FaultKind::Close) {
      // What the server still writes after this goes nowhere.
      shut_connection(req);
      return;
    }

    Reply reply;
    if (violation) {
      reply = error_reply(400, "contract_violation", "Contract: " + *violation);
    } else if (fault && fault->kind == FaultKind::Answer) {
      reply = {fault->status, fault->body, "application/json"};
    } else if (fault && fault->kind == FaultKind::Redirect) {
      res.status = 302;
      res.set_header("Location", origin + std::string(API) + "/moved");
      return;
    } else if (fault && fault->kind == FaultKind::NotJson) {
      reply = {200, "<html><body>Welcome</body></html>", "text/html"};
    } else {
      std::lock_guard lock(mutex);
      reply = route(req);
    }

    res.status = reply.status;
    if (fault && (fault->kind == FaultKind::CutBody || fault->kind == FaultKind::StallBody)) {
      // The head goes out with the whole length; then half the body, and
      // either the connection closes or the rest follows late.
      const auto body = std::make_shared<std::string>(reply.body.empty() ? std::string(64, ' ') : reply.body);
      const bool stall = fault->kind == FaultKind::StallBody;
      const auto delay = fault->delay;
      res.set_content_provider(body->size(), reply.content_type,
                               [body, stall, delay, delays = delays](std::size_t offset, std::size_t,
                                                                     httplib::DataSink& sink) {
                                 const std::size_t half = body->size() / 2;
                                 if (offset == 0) {
                                   if (!sink.write(body->data(), half)) return false;
                                   if (!stall) return false;
                                   delays->wait(delay);
                                   return sink.write(body->data() + half, body->size() - half);
                                 }
                                 return true;
                               });
      return;
    }
    if (!reply.body.empty() || !reply.content_type.empty()) res.set_content(reply.body, reply.content_type);
  }
};

bool read_pem(const std::string& pem, X509** cert) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return *cert != nullptr;
}

bool read_key(const std::string& pem, EVP_PKEY** key) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return *key != nullptr;
}

}  // namespace

std::expected<std::unique_ptr<FakeService>, std::string> FakeService::start(std::uint16_t port) {
  auto pki = make_pki();
  if (!pki) return std::unexpected(pki.error());
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  if (!read_pem(pki->cert_pem, &cert) || !read_key(pki->key_pem, &key)) {
    X509_free(cert);
    EVP_PKEY_free(key);
    return std::unexpected(std::string("Couldn't load the certificate"));
  }
  std::unique_ptr<FakeService> service(new FakeService());
  service->impl_ = std::make_unique<Impl>();
  Impl& impl = *service->impl_;
  impl.pki = std::move(*pki);
  impl.server = std::make_unique<httplib::SSLServer>(cert, key);
  // The server holds its own references.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!impl.server->is_valid()) return std::unexpected(std::string("Couldn't set up TLS"));
  // A connection waits for its request, and a handshake for its client, as
  // long as a real server's would: the wait for the first request starts
  // when the handshake ends, and a client on a busy machine may send it
  // seconds later. (The stop doesn't wait for them: it shuts the
  // connections.)
  impl.server->set_keep_alive_timeout(30);
  impl.server->set_read_timeout(std::chrono::seconds(30));
  impl.server->set_keep_alive_max_count(100);
  // Each open connection holds a worker while it waits: enough of them that
  // the connections a few programs keep open leave room for a new one.
  impl.server->new_task_queue = [] { return new httplib::ThreadPool(WORKERS); };
  // Head and body go out as separate writes; without this each answer waits
  // for the client's delayed acknowledgement.
  impl.server->set_tcp_nodelay(true);

  if (port == 0) {
    const int bound = impl.server->bind_to_any_port("127.0.0.1");
    if (bound <= 0) return std::unexpected(std::string("Couldn't listen on 127.0.0.1"));
    service->port_ = static_cast<std::uint16_t>(bound);
  } else {
    if (!impl.server->bind_to_port("127.0.0.1", port))
      return std::unexpected("Couldn't listen on 127.0.0.1:" + std::to_string(port));
    service->port_ = port;
  }
  auto handler =
      std::make_shared<Handler>(Handler{service->mutex_, *service->state_, service->origin(), impl.delays});
  const auto handle = [handler](const httplib::Request& req, httplib::Response& res) { handler->handle(req, res); };
  impl.server->Get(".*", handle);
  impl.server->Post(".*", handle);
  impl.server->Put(".*", handle);
  impl.server->Delete(".*", handle);
  impl.thread = std::thread([server = impl.server.get(), &ended = impl.listen_ended] {
    server->listen_after_bind();
    ended = true;
  });
  // Stopping works only once the accept loop runs, which a busy machine may
  // start late.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!impl.server->is_running() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return service;
}

FakeService::FakeService() : state_(std::make_unique<State>()) {}

void FakeService::fault(Fault f) {
  with([&](State& s) { s.faults.push_back(std::move(f)); });
}

FakeService::~FakeService() {
  if (!impl_) return;
  impl_->delays->stop();
  if (impl_->server) impl_->server->stop();
  // The server lets go once every connection has ended, and an open one
  // waits for its next request: shut them, again while the last ones
  // accepted before the stop are still being taken on.
  while (impl_->thread.joinable() && !impl_->listen_ended) {
    shut_connections(port_, [](std::uint16_t) { return true; });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (impl_->thread.joinable()) impl_->thread.join();
}

const std::string& FakeService::ca_pem() const { return impl_->pki.ca_pem; }

}  // namespace fake_service
