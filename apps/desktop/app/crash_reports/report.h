#pragma once
// One crash or error report as the error-reporting service takes it: the
// parts this program fills and the parts the before-send hook cleans.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tracker-core/json_fwd.h"

namespace quorvane_lib::crash_reports {

struct Frame {
  std::optional<std::string> function;
  std::optional<std::string> package;   // the program or library file the code is in
  std::optional<std::string> abs_path;  // the source file
  std::optional<std::uint64_t> instruction_addr;
  std::map<std::string, std::string> vars;  // local variables
};

// Oldest call first, as the service expects.
struct Stacktrace {
  std::vector<Frame> frames;
};

struct Exception {
  std::string type;
  std::optional<std::string> value;
  std::optional<std::string> module;
  std::optional<std::string> mechanism;  // how it was caught: "signalhandler", "terminate"
  std::optional<int> signal;             // the signal number when a signal caught it
  std::optional<Stacktrace> stacktrace;
  std::optional<Stacktrace> raw_stacktrace;
};

struct Thread {
  std::optional<std::uint64_t> id;
  std::optional<std::string> name;
  bool crashed = false;
  bool current = false;
  std::optional<Stacktrace> stacktrace;
};

struct User {
  std::optional<std::string> id, username, email, ip_address;
};

struct Request {
  std::optional<std::string> url, method, query_string;
  std::map<std::string, std::string> headers;
};

struct Breadcrumb {
  std::int64_t timestamp_ms = 0;
  std::optional<std::string> category, message;
};

struct DeviceContext {
  std::optional<std::string> name, model, family, arch;
};
// Any other context ("os", "app", ...), its fields as texts.
struct OtherContext {
  std::string type;
  std::map<std::string, std::string> fields;
};
using Context = std::variant<DeviceContext, OtherContext>;

enum class Level { Fatal, Error, Warning, Info, Debug };

struct Report {
  std::string event_id;  // 32 lower-case hexadecimal digits
  std::int64_t timestamp_ms = 0;
  Level level = Level::Error;
  std::optional<std::string> message;
  std::optional<std::string> release;
  std::optional<std::string> environment;
  std::optional<std::string> server_name;
  std::optional<User> user;
  std::optional<Request> request;
  std::vector<Breadcrumb> breadcrumbs;
  std::map<std::string, std::string> extra;
  std::map<std::string, std::string> modules;
  std::map<std::string, Context> contexts;
  std::vector<Exception> exceptions;
  std::vector<Thread> threads;
  std::optional<Stacktrace> stacktrace;
  std::map<std::string, std::string> tags;
  std::vector<std::string> fingerprint;
};

// The event as the service's JSON; absent parts are left out.
tracker_core::json::Out to_json(const Report& report);

}  // namespace quorvane_lib::crash_reports
