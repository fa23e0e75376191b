#pragma once
// How a service call fails: every failure is one ApiError whose text is the
// sentence the user sees.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tracker-core/json_fwd.h"

namespace quorvane_lib::api {

enum class ApiErrorKind {
  Offline,          // not sent, or no answer head arrived; with a message when this PC is to blame
  ServerSlow,       // sent over a connection made, but no answer head arrived within the time-out
  DeviceSignedOut,  // 401 with the code "device_signed_out"
  ConsentRequired,  // 403 with the code "consent_required"
  ServerFailed,     // any 5xx
  Unreadable,       // a success whose body is not what the call expects
  ServerText,       // the service's own message
  Refused,          // any other status, without a message
};

struct ApiError {
  ApiErrorKind kind = ApiErrorKind::Offline;
  // ServerText: the service's own text. Unreadable: what of the answer
  // couldn't be read (a key and why), for the log and the problem line.
  // Offline: what of this PC keeps it from connecting (its certificates
  // can't be read, the client couldn't be set up); empty when the network
  // or the server is to blame.
  std::string message;
  std::uint16_t status = 0;         // Refused
  std::optional<std::string> code;  // ServerText and Refused

  static ApiError offline(std::string own_fault = {}) { return {ApiErrorKind::Offline, std::move(own_fault), 0, {}}; }
  static ApiError slow() { return {ApiErrorKind::ServerSlow, {}, 0, {}}; }
  static ApiError unreadable(std::string what = {}) { return {ApiErrorKind::Unreadable, std::move(what), 0, {}}; }

  // The text for the user.
  std::string text() const;
  // No connection, with nothing of this PC to blame: the network or the
  // server is away.
  bool connection_lost() const { return kind == ApiErrorKind::Offline && message.empty(); }

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

// The service's message with no code; the sign-in command refuses with it.
ApiError refused(std::string message);

// The body of an answer that is not a success. Every key is optional; it
// may also come as an array of exactly the three values in this order.
struct ErrorBody {
  std::optional<std::string> error;
  std::optional<std::string> message;
  std::optional<std::string> code;

  friend bool operator==(const ErrorBody&, const ErrorBody&) = default;
};

bool read_json(tracker_core::json::Value v, ErrorBody& out, std::string& err);

// A body that is missing or not an ErrorBody counts as one with nothing.
ErrorBody error_body(std::string_view bytes);

// The error of a non-success status (3xx, 4xx, 5xx, 1xx) and its body.
ApiError error_of(std::uint16_t status, const ErrorBody& body);

// "404 Not Found"; "499 <unknown status code>" without a standard phrase.
std::string status_text(std::uint16_t status);

}  // namespace quorvane_lib::api
