#include "apps/desktop/app/crash_reports/report.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "tracker-core/clock.h"
#include "tracker-core/json.h"

namespace quorvane_lib::crash_reports {
namespace {

using tracker_core::json::Out;

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Fatal:
      return "fatal";
    case Level::Error:
      return "error";
    case Level::Warning:
      return "warning";
    case Level::Info:
      return "info";
    case Level::Debug:
      return "debug";
  }
  return "error";
}

std::string hex_address(std::uint64_t addr) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%" PRIx64, addr);
  return buf;
}

void put(Out& j, const char* key, const std::optional<std::string>& value) {
  if (value) j[key] = *value;
}

template <class Map>
void put_map(Out& j, const char* key, const Map& map) {
  if (map.empty()) return;
  Out obj = Out::object();
  for (const auto& [k, v] : map) obj[k] = v;
  j[key] = std::move(obj);
}

Out stacktrace_json(const Stacktrace& trace) {
  Out frames = Out::array();
  for (const auto& f : trace.frames) {
    Out frame = Out::object();
    put(frame, "function", f.function);
    put(frame, "package", f.package);
    put(frame, "abs_path", f.abs_path);
    if (f.instruction_addr) frame["instruction_addr"] = hex_address(*f.instruction_addr);
    put_map(frame, "vars", f.vars);
    frames.push_back(std::move(frame));
  }
  return Out{{"frames", std::move(frames)}};
}

Out context_json(const Context& context) {
  Out j = Out::object();
  if (const auto* device = std::get_if<DeviceContext>(&context)) {
    j["type"] = "device";
    put(j, "name", device->name);
    put(j, "model", device->model);
    put(j, "family", device->family);
    put(j, "arch", device->arch);
  } else {
    const auto& other = std::get<OtherContext>(context);
    j["type"] = other.type;
    for (const auto& [k, v] : other.fields) j[k] = v;
  }
  return j;
}

Out exception_json(const Exception& e) {
  Out j = Out::object();
  j["type"] = e.type;
  put(j, "value", e.value);
  put(j, "module", e.module);
  if (e.mechanism) {
    Out mechanism{{"type", *e.mechanism}, {"handled", false}};
    if (e.signal) {
      Out signal{{"number", *e.signal}};
      if (const char* abbrev = ::sigabbrev_np(*e.signal)) signal["name"] = std::string("SIG") + abbrev;
      mechanism["meta"] = Out{{"signal", std::move(signal)}};
    }
    j["mechanism"] = std::move(mechanism);
  }
  if (e.stacktrace) j["stacktrace"] = stacktrace_json(*e.stacktrace);
  if (e.raw_stacktrace) j["raw_stacktrace"] = stacktrace_json(*e.raw_stacktrace);
  return j;
}

Out thread_json(const Thread& t) {
  Out j = Out::object();
  if (t.id) j["id"] = *t.id;
  put(j, "name", t.name);
  j["crashed"] = t.crashed;
  j["current"] = t.current;
  if (t.stacktrace) j["stacktrace"] = stacktrace_json(*t.stacktrace);
  return j;
}

}  // namespace

Out to_json(const Report& r) {
  Out j = Out::object();
  j["event_id"] = r.event_id;
  j["timestamp"] = tracker_core::iso_utc(r.timestamp_ms);
  j["platform"] = "native";
  j["level"] = level_text(r.level);
  if (r.message) j["message"] = Out{{"formatted", *r.message}};
  put(j, "release", r.release);
  put(j, "environment", r.environment);
  put(j, "server_name", r.server_name);
  if (r.user) {
    Out user = Out::object();
    put(user, "id", r.user->id);
    put(user, "username", r.user->username);
    put(user, "email", r.user->email);
    put(user, "ip_address", r.user->ip_address);
    j["user"] = std::move(user);
  }
  if (r.request) {
    Out request = Out::object();
    put(request, "url", r.request->url);
    put(request, "method", r.request->method);
    put(request, "query_string", r.request->query_string);
    put_map(request, "headers", r.request->headers);
    j["request"] = std::move(request);
  }
  if (!r.breadcrumbs.empty()) {
    Out values = Out::array();
    for (const auto& b : r.breadcrumbs) {
      Out crumb{{"timestamp", tracker_core::iso_utc(b.timestamp_ms)}};
      put(crumb, "category", b.category);
      put(crumb, "message", b.message);
      values.push_back(std::move(crumb));
    }
    j["breadcrumbs"] = Out{{"values", std::move(values)}};
  }
  put_map(j, "extra", r.extra);
  put_map(j, "modules", r.modules);
  if (!r.contexts.empty()) {
    Out contexts = Out::object();
    for (const auto& [key, context] : r.contexts) contexts[key] = context_json(context);
    j["contexts"] = std::move(contexts);
  }
  if (!r.exceptions.empty()) {
    Out values = Out::array();
    for (const auto& e : r.exceptions) values.push_back(exception_json(e));
    j["exception"] = Out{{"values", std::move(values)}};
  }
  if (!r.threads.empty()) {
    Out values = Out::array();
    for (const auto& t : r.threads) values.push_back(thread_json(t));
    j["threads"] = Out{{"values", std::move(values)}};
  }
  if (r.stacktrace) j["stacktrace"] = stacktrace_json(*r.stacktrace);
  put_map(j, "tags", r.tags);
  if (!r.fingerprint.empty()) j["fingerprint"] = r.fingerprint;
  return j;
}

}  // namespace quorvane_lib::crash_reports
