#include "tools/fake-service/contract.h"

#include <simdjson.h>

#include <regex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace fake_service {
namespace {

constexpr std::string_view API = "/api/desktop";
constexpr std::string_view USER_AGENT_PREFIX = "Quorvane/";

enum class Type { Text, TextOrNull, Time, TimeOrNull, Bool, BoolOrNull, Int, IntOrNull, UInt32, Object, TextList, Any };

struct Field {
  const char* key;
  Type type;
  bool optional = false;  // may be left out (then it must not be null)
};

using Shape = std::span<const Field>;

const Field SESSION[] = {{"id", Type::Text}, {"startedAt", Type::Time}, {"endedAt", Type::TimeOrNull},
                         {"endReason", Type::TextOrNull}};
const Field BREAK[] = {{"id", Type::Text},
                       {"sessionId", Type::Text},
                       {"startedAt", Type::Time},
                       {"endedAt", Type::TimeOrNull},
                       {"requestId", Type::TextOrNull}};
const Field REQUEST[] = {{"id", Type::Text},         {"sessionId", Type::Text},      {"kind", Type::Text},
                         {"source", Type::Text},     {"note", Type::TextOrNull},     {"startedAt", Type::TimeOrNull},
                         {"endedAt", Type::TimeOrNull}};
const Field MINUTE[] = {{"sessionId", Type::Text},     {"minute", Type::Time},          {"state", Type::Text},
                        {"app", Type::TextOrNull},     {"site", Type::TextOrNull},      {"game", Type::Bool},
                        {"input", Type::BoolOrNull},   {"activeSeconds", Type::IntOrNull}, {"agent", Type::TextOrNull},
                        {"agentWait", Type::TextOrNull}, {"agentRemote", Type::Bool},   {"machine", Type::TextOrNull},
                        {"alsoApp", Type::TextOrNull}, {"alsoSite", Type::TextOrNull},  {"alsoGame", Type::Bool}};
const Field PROJECT_SPAN[] = {{"id", Type::Text},          {"sessionId", Type::Text},   {"projectId", Type::Text},
                              {"taskId", Type::TextOrNull}, {"startedAt", Type::Time},  {"endedAt", Type::TimeOrNull}};
const Field UNUSUAL[] = {{"id", Type::Text},           {"sessionId", Type::Text}, {"reason", Type::Text},
                         {"detail", Type::TextOrNull}, {"startedAt", Type::Time}, {"endedAt", Type::TimeOrNull}};
const Field AI_USE[] = {{"sessionId", Type::Text}, {"from", Type::Time},       {"agent", Type::Text},
                        {"model", Type::Text},     {"input", Type::Int},       {"output", Type::Int},
                        {"cacheRead", Type::Int},  {"cacheWrite", Type::Int},  {"cacheWrite1h", Type::Int},
                        {"reasoning", Type::Int},  {"limitHits", Type::Int}};
const Field NOTE[] = {{"clientId", Type::Text},    {"body", Type::Text},  {"projectId", Type::TextOrNull},
                      {"taskId", Type::TextOrNull}, {"shared", Type::Bool}, {"post", Type::Bool},
                      {"pictureIds", Type::TextList}, {"writtenAt", Type::Time}};

struct RowKind {
  const char* key;
  Shape shape;
  std::size_t limit;
};
const RowKind ROW_KINDS[] = {
    {"sessions", SESSION, SIZE_MAX},  {"breaks", BREAK, SIZE_MAX},   {"requests", REQUEST, SIZE_MAX},
    {"minutes", MINUTE, 1000},        {"projectSpans", PROJECT_SPAN, 500}, {"unusual", UNUSUAL, 200},
    {"aiUse", AI_USE, 2000},
};
constexpr std::size_t NOTES_LIMIT = 50;
constexpr std::size_t NOTE_PICTURES_LIMIT = 5;

const Field SIGN_IN[] = {{"email", Type::Text},
                         {"password", Type::Text},
                         {"code", Type::Text, true},
                         {"trustToken", Type::Text, true},
                         {"device", Type::Object}};
const Field DEVICE[] = {{"name", Type::Text}, {"platform", Type::Text}, {"appVersion", Type::Text}};
const Field CONSENT[] = {{"noticeVersion", Type::UInt32}};
const Field AI_SEAT[] = {{"toolId", Type::Text}, {"answer", Type::Text}};
const Field SORT[] = {{"date", Type::Text}, {"name", Type::Object}, {"projectId", Type::TextOrNull}};
const Field NAME[] = {{"kind", Type::Text}, {"name", Type::Text}};
const Field SUBMIT[] = {{"week", Type::Text}};

bool is_time(const Json& v) {
  static const std::regex TIME(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$)");
  return v.is_string() && std::regex_match(v.get_ref<const std::string&>(), TIME);
}

bool fits(const Json& v, Type type) {
  switch (type) {
    case Type::Text: return v.is_string();
    case Type::TextOrNull: return v.is_null() || v.is_string();
    case Type::Time: return is_time(v);
    case Type::TimeOrNull: return v.is_null() || is_time(v);
    case Type::Bool: return v.is_boolean();
    case Type::BoolOrNull: return v.is_null() || v.is_boolean();
    case Type::Int: return v.is_number_integer();
    case Type::IntOrNull: return v.is_null() || v.is_number_integer();
    case Type::UInt32: return v.is_number_unsigned() && v.get<std::uint64_t>() <= UINT32_MAX;
    case Type::Object: return v.is_object();
    case Type::TextList:
      if (!v.is_array()) return false;
      for (const Json& e : v) {
        if (!e.is_string()) return false;
      }
      return true;
    case Type::Any: return true;
  }
  return false;
}

// The object has exactly the keys of the shape, in its order, each of its
// type; what names the first difference otherwise.
std::optional<std::string> shape_error(const Json& object, Shape shape, const std::string& what) {
  if (!object.is_object()) return what + " is not an object";
  auto it = object.begin();
  for (const Field& f : shape) {
    if (it == object.end() || it.key() != f.key) {
      if (f.optional && !object.contains(f.key)) continue;
      return what + ": \"" + f.key + "\" missing or out of order";
    }
    if (!fits(it.value(), f.type)) return what + ": \"" + f.key + "\" has the wrong type";
    ++it;
  }
  if (it != object.end()) return what + ": unknown key \"" + it.key() + "\"";
  return std::nullopt;
}

std::optional<std::string> header_error(const Seen& r, std::string_view name, std::string_view expected) {
  const auto it = r.headers.find(std::string(name));
  if (it == r.headers.end()) return "header " + std::string(name) + " missing";
  if (it->second != expected) return "header " + std::string(name) + " is not " + std::string(expected);
  return std::nullopt;
}

// The body as JSON, refused unless it is compact.
std::expected<Json, std::string> compact_json(const Seen& r) {
  if (auto e = header_error(r, "content-type", "application/json")) return std::unexpected(*e);
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(r.body).get(doc) != simdjson::SUCCESS) return std::unexpected(std::string("body is not JSON"));
  if (simdjson::minify(doc) != r.body) return std::unexpected(std::string("body is not compact JSON"));
  return Json::parse(r.body);
}

std::string token_of(const Seen& r) {
  const auto it = r.headers.find("authorization");
  if (it == r.headers.end() || !it->second.starts_with("Bearer ")) return {};
  return it->second.substr(7);
}

bool has_key(const State& s, const char* kind, const std::string& key) {
  const auto it = s.rows.find(kind);
  return it != s.rows.end() && it->second.contains(key);
}

bool picture_uploaded(const State& s, const std::string& id) {
  for (const Upload& u : s.note_pictures) {
    if (!u.query.empty() && u.query.front().second == id) return true;
  }
  return false;
}

std::optional<std::string> sync_error(const Json& body, const Seen& r, const State& s) {
  if (!body.is_object()) return std::string("sync body is not an object");
  auto it = body.begin();
  auto next_key = [&](const char* key) -> const Json* {
    if (it == body.end() || it.key() != key) return nullptr;
    const Json* v = &it.value();
    ++it;
    return v;
  };
  for (const RowKind& kind : ROW_KINDS) {
    const Json* rows = next_key(kind.key);
    if (!rows) return std::string("sync: \"") + kind.key + "\" missing or out of order";
    if (!rows->is_array()) return std::string("sync: \"") + kind.key + "\" is not a list";
    if (rows->size() > kind.limit)
      return std::string("sync: more than ") + std::to_string(kind.limit) + " rows in \"" + kind.key + "\"";
    for (const Json& row : *rows) {
      if (auto e = shape_error(row, kind.shape, std::string("a row of \"") + kind.key + "\"")) return e;
    }
  }
  const Json* seq = next_key("noticeSeq");
  if (!seq || !seq->is_number_integer()) return std::string("sync: \"noticeSeq\" missing, out of order or not an integer");
  if (const Json* notes = next_key("notes")) {
    if (!notes->is_array() || notes->empty()) return std::string("sync: \"notes\" is sent only when notes wait");
    if (notes->size() > NOTES_LIMIT) return "sync: more than " + std::to_string(NOTES_LIMIT) + " notes";
    for (const Json& note : *notes) {
      if (auto e = shape_error(note, NOTE, "a row of \"notes\"")) return e;
      const Json& ids = note["pictureIds"];
      if (ids.size() > NOTE_PICTURES_LIMIT)
        return "a note names more than " + std::to_string(NOTE_PICTURES_LIMIT) + " pictures";
      for (const Json& id : ids) {
        if (!picture_uploaded(s, id.get<std::string>())) return std::string("a note names a picture not uploaded first");
      }
    }
  }
  const Json* answer = next_key("answer");
  if (!answer || !answer->is_string() || (*answer != "light" && *answer != "full"))
    return std::string("sync: \"answer\" missing, out of order or not light or full");
  if (it != body.end()) return "sync: unknown key \"" + it.key() + "\"";
  if (*answer == "light" && !s.synced_tokens.contains(token_of(r)))
    return std::string("sync: a device's first sync asks for a full answer");
  return std::nullopt;
}

std::optional<std::string> query_error(const Seen& r, std::initializer_list<const char*> keys, const char* repeated) {
  const auto pairs = query_pairs(r.query);
  std::size_t i = 0;
  for (const char* key : keys) {
    if (i >= pairs.size() || pairs[i].first != key) return std::string("query: \"") + key + "\" missing or out of order";
    if (pairs[i].second.empty()) return std::string("query: \"") + key + "\" is empty";
    ++i;
  }
  for (; i < pairs.size(); ++i) {
    if (!repeated || pairs[i].first != repeated) return "query: unknown key \"" + pairs[i].first + "\"";
  }
  return std::nullopt;
}

// Decoded value of the first query pair named key.
std::string query_value(const Seen& r, std::string_view key) {
  for (const auto& [name, value] : query_pairs(r.query)) {
    if (name == key) return value;
  }
  return {};
}

std::optional<std::string> body_shape(const Seen& r, Shape shape, const char* what) {
  auto body = compact_json(r);
  if (!body) return body.error();
  return shape_error(*body, shape, what);
}

}  // namespace

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a space, %XX a byte.
std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    out.emplace_back(form_decode(pair.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1)));
  }
  return out;
}


std::optional<std::string> contract_violation(const Seen& r, const State& s) {
  if (r.path == "/_fake/control" || r.path.starts_with("/api/app/update/") || r.path == "/updates/package")
    return std::nullopt;  // the control path and the update feed are not the desktop API
  if (!r.path.starts_with(API)) return "no such endpoint: " + r.method + " " + r.path;
  const std::string path = r.path.substr(API.size());
  const std::string& m = r.method;

  const auto agent = r.headers.find("user-agent");
  if (agent == r.headers.end() || !agent->second.starts_with(USER_AGENT_PREFIX))
    return std::string("header user-agent is not Quorvane/<version>");
  const std::string token = token_of(r);
  if (path != "/sign-in" && token.empty()) return std::string("header authorization is not Bearer <token>");
  if (path == "/sign-out" && s.told_signed_out.contains(token))
    return std::string("sign-out sent with a token the service had already signed out");
  if ((m == "GET") && !r.body.empty()) return std::string("a GET carries no body");

  if (path == "/sign-in" && m == "POST") {
    auto body = compact_json(r);
    if (!body) return body.error();
    if (auto e = shape_error(*body, SIGN_IN, "sign-in")) return e;
    if (auto e = shape_error((*body)["device"], DEVICE, "sign-in device")) return e;
    if ((*body)["device"]["platform"] != "macos") return std::string("sign-in device: \"platform\" is not macos");
    return std::nullopt;
  }
  if (path == "/sync" && m == "POST") {
    auto body = compact_json(r);
    if (!body) return body.error();
    return sync_error(*body, r, s);
  }
  if ((path == "/me" || path == "/timesheet") && m == "GET") return std::nullopt;
  if (path == "/sign-out" && m == "POST") {
    if (!r.body.empty()) return std::string("sign-out carries no body");
    return std::nullopt;
  }
  if (path == "/consent" && m == "POST") return body_shape(r, CONSENT, "consent");
  if (path == "/ai-seats" && m == "PUT") return body_shape(r, AI_SEAT, "AI seat");
  if (path == "/timesheet/submit" && m == "POST") return body_shape(r, SUBMIT, "week submit");
  if (path == "/timesheet/sort" && m == "POST") {
    auto body = compact_json(r);
    if (!body) return body.error();
    if (auto e = shape_error(*body, SORT, "sort")) return e;
    if (auto e = shape_error((*body)["name"], NAME, "sort name")) return e;
    const Json& kind = (*body)["name"]["kind"];
    if (kind != "app" && kind != "site") return std::string("sort name: \"kind\" is not app or site");
    return std::nullopt;
  }
  if (path == "/screenshots" && m == "POST") {
    if (auto e = header_error(r, "content-type", "image/jpeg")) return e;
    if (auto e = query_error(r, {"id", "sessionId", "takenAt"}, "hidden")) return e;
    if (!has_key(s, "sessions", query_value(r, "sessionId")))
      return std::string("a screenshot was uploaded before its session reached the service");
    return std::nullopt;
  }
  if (path == "/note-pictures" && m == "POST") {
    if (auto e = header_error(r, "content-type", "application/octet-stream")) return e;
    return query_error(r, {"id", "name"}, nullptr);
  }
  return "no such endpoint: " + m + " " + r.path;
}

}  // namespace fake_service
