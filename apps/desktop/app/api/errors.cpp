#include "apps/desktop/app/api/errors.h"

#include <utility>

#include "tracker-core/json.h"

namespace quorvane_lib::api {
namespace {

struct Phrase {
  std::uint16_t status;
  std::string_view text;
};

// The standard reason phrases of HTTP.
constexpr Phrase PHRASES[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::string ApiError::text() const {
  switch (kind) {
    case ApiErrorKind::Offline:
      if (!message.empty()) return "Can't connect to the server safely: " + message + ".";
      return "Can't reach the server. Check the internet connection.";
    case ApiErrorKind::ServerSlow: return "The server is slow to answer. Please try again in a few minutes.";
    case ApiErrorKind::DeviceSignedOut: return "This PC is signed out. Please sign in again.";
    case ApiErrorKind::ConsentRequired: return "Please read and agree to the privacy notice first.";
    case ApiErrorKind::ServerFailed: return "The server had a problem. Please try again in a few minutes.";
    case ApiErrorKind::Unreadable: return "The server's answer couldn't be read.";
    case ApiErrorKind::ServerText: return message;
    case ApiErrorKind::Refused: return "The server refused the request (" + status_text(status) + ").";
  }
  return {};
}

ApiError refused(std::string message) { return {ApiErrorKind::ServerText, std::move(message), 0, std::nullopt}; }

bool read_json(tracker_core::json::Value v, ErrorBody& out, std::string& err) {
  if (v.is_array() && v.get_array().value_unsafe().size() != 3) {
    err = "not three values";
    return false;
  }
  tracker_core::json::Reader r(v, {"error", "message", "code"});
  r.optional("error", out.error).optional("message", out.message).optional("code", out.code);
  if (!r.ok()) err = r.error();
  return r.ok();
}

ErrorBody error_body(std::string_view bytes) {
  auto body = tracker_core::json::parse<ErrorBody>(bytes);
  return body ? std::move(*body) : ErrorBody{};
}

ApiError error_of(std::uint16_t status, const ErrorBody& body) {
  if (status == 401 && body.code == "device_signed_out") return {ApiErrorKind::DeviceSignedOut, {}, 0, {}};
  if (status == 403 && body.code == "consent_required") return {ApiErrorKind::ConsentRequired, {}, 0, {}};
  if (status >= 500 && status <= 599) return {ApiErrorKind::ServerFailed, {}, 0, {}};
  if (body.error) return {ApiErrorKind::ServerText, *body.error, 0, body.code};
  if (body.message) return {ApiErrorKind::ServerText, *body.message, 0, body.code};
  return {ApiErrorKind::Refused, {}, status, body.code};
}

std::string status_text(std::uint16_t status) {
  for (const Phrase& p : PHRASES) {
    if (p.status == status) return std::to_string(status) + " " + std::string(p.text);
  }
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace quorvane_lib::api
