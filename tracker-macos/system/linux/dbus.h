#pragma once
// The one way this program speaks D-Bus: connections of its own to a
// message bus (unlike GIO's shared connections, these never end the process
// when the bus goes away), calls that each carry their own time limit,
// replies that free themselves, and a loop of its own on which answers that
// come when they come (signals, late replies, calls made to us) are handled
// without anyone waiting for them.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GError GError;
typedef struct _GVariant GVariant;
typedef struct _GMainContext GMainContext;

namespace tracker_macos::linux_system::dbus {

using Connection = std::shared_ptr<GDBusConnection>;

// A connection to the message bus at that address; why not.
std::expected<Connection, std::string> connect(const std::string& address);

// The session bus, only when one is there ($DBUS_SESSION_BUS_ADDRESS): GIO
// would otherwise start one of its own for an X display.
std::expected<Connection, std::string> session_bus();

// The message of a failed call's error, which it frees; "no reason given"
// when the call gave none.
std::string take_reason(GError* error);

struct VariantUnref {
  void operator()(GVariant* v) const;
};
// A value held, unreferenced when it goes.
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// One method call. The arguments, a floating value or null, are taken by
// the call.
struct Call {
  const char* service = nullptr;
  const char* path = nullptr;
  const char* interface = nullptr;
  const char* method = nullptr;
  GVariant* args = nullptr;
  const char* reply_type = nullptr;  // e.g. "(u)"; null: any reply
};

// Whether a call may start a service that is not running (the bus's
// activation): a desktop's own services are asked only while they run.
enum class Start { No, Yes };

using Reply = std::expected<Variant, std::string>;

// Waits at most `within` for the reply.
Reply call(GDBusConnection* bus, Call call, std::chrono::milliseconds within, Start start = Start::No);

// Returns at once; the reply or the error goes to `done` on the main context
// that is the calling thread's default (a Loop's, when called on it).
void call_async(GDBusConnection* bus, Call call, std::chrono::milliseconds within, std::function<void(Reply)> done,
                Start start = Start::No);

// A main context run on a thread of its own, for one reader's or a few
// readers' answers: everything handed to it runs there, one at a time, and
// what is subscribed or called from there is answered there. Stopped and
// joined when dropped.
class Loop {
 public:
  explicit Loop(std::string_view thread_name);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Runs the work on the loop's thread soon; returns at once.
  void post(std::function<void()> work);
  // Runs the work on the loop's thread and waits for it (at once when
  // called there).
  void run(const std::function<void()>& work);
  // Runs the work on the loop's thread after the delay; returns a number
  // that cancel() takes until it has run.
  std::uint32_t after(std::chrono::milliseconds delay, std::function<void()> work);
  // On the loop's thread only.
  void cancel(std::uint32_t timer);
  bool on_loop() const;

  // The session bus as of now, connected on first use and again after it
  // closed; none when there is no session bus. Any thread.
  Connection session();

 private:
  GMainContext* context_;
  std::mutex mutex_;
  Connection session_;
  std::jthread thread_;
  struct Running;
  std::shared_ptr<Running> running_;
};

// The desktop portal's request protocol (org.freedesktop.portal.Request):
// a portal's method returns at once with a request object's path, and the
// answer comes later, when the desktop has it (perhaps after asking the
// person), as that object's Response signal.
namespace portal {

inline constexpr const char* SERVICE = "org.freedesktop.portal.Desktop";
inline constexpr const char* PATH = "/org/freedesktop/portal/desktop";

// Responses: 0 done, 1 the person cancelled, 2 refused or failed.
inline constexpr std::uint32_t DONE = 0;
inline constexpr std::uint32_t CANCELLED = 1;

struct Response {
  std::uint32_t code = 2;
  Variant results;  // a{sv}
};

// A token no other request of this process has had.
std::string new_token();

// The path the portal gives the request of that token on this connection.
std::string request_path(GDBusConnection* bus, std::string_view token);

// Listens for one request's answer, from before its method is called (so
// an answer given at once is not missed) until it comes or this goes. The
// answer goes, once, to `answered` on the main context that was the
// creating thread's default.
class Request {
 public:
  Request(GDBusConnection* bus, std::string_view token, std::function<void(Response)> answered);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  const std::string& token() const { return token_; }
  // The handle the portal's method returned: portals older than handle
  // tokens chose the path themselves.
  void follow(std::string_view handle);

  struct Listener;

 private:
  void listen();

  GDBusConnection* bus_;
  std::string token_;
  std::string path_;
  unsigned subscription_ = 0;
  std::shared_ptr<Listener> listener_;
};

}  // namespace portal

}  // namespace tracker_macos::linux_system::dbus
