#include "tracker-macos/system/linux/dbus.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>

#include "tracker-core/log.h"
#include "tracker-core/threads.h"

namespace tracker_macos::linux_system::dbus {

namespace {

constexpr std::string_view LOG_TARGET = "tracker_macos::linux_system";

GDBusCallFlags flags_of(Start start) {
  return start == Start::Yes ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START;
}

int timeout_of(std::chrono::milliseconds within) {
  return static_cast<int>(std::clamp<std::int64_t>(within.count(), 1, G_MAXINT));
}

}  // namespace

void VariantUnref::operator()(GVariant* v) const { g_variant_unref(v); }

std::expected<Connection, std::string> connect(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) return std::unexpected(take_reason(error));
  // The bus may close; the connection then only reports it.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return Connection(connection, [](GDBusConnection* c) { g_object_unref(c); });
}

std::expected<Connection, std::string> session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || address[0] == '\0') return std::unexpected("no session bus");
  auto connection = connect(address);
  if (!connection) return std::unexpected("the session bus: " + connection.error());
  return connection;
}

std::string take_reason(GError* error) {
  std::string why = error != nullptr ? error->message : "no reason given";
  if (error != nullptr) g_error_free(error);
  return why;
}

Reply call(GDBusConnection* bus, Call c, std::chrono::milliseconds within, Start start) {
  if (bus == nullptr) {
    if (c.args != nullptr) g_variant_unref(g_variant_ref_sink(c.args));
    return std::unexpected(std::string("no bus"));
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, c.service, c.path, c.interface, c.method, c.args, c.reply_type ? G_VARIANT_TYPE(c.reply_type) : nullptr,
      flags_of(start), timeout_of(within), nullptr, &error);
  if (reply == nullptr) return std::unexpected(take_reason(error));
  return Variant(reply);
}

void call_async(GDBusConnection* bus, Call c, std::chrono::milliseconds within, std::function<void(Reply)> done,
                Start start) {
  if (bus == nullptr) {
    if (c.args != nullptr) g_variant_unref(g_variant_ref_sink(c.args));
    done(std::unexpected(std::string("no bus")));
    return;
  }
  g_dbus_connection_call(
      bus, c.service, c.path, c.interface, c.method, c.args, c.reply_type ? G_VARIANT_TYPE(c.reply_type) : nullptr,
      flags_of(start), timeout_of(within), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::function<void(Reply)>> then(static_cast<std::function<void(Reply)>*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) return (*then)(std::unexpected(take_reason(error)));
        (*then)(Variant(reply));
      },
      new std::function<void(Reply)>(std::move(done)));
}

// ---- Loop

struct Loop::Running {
  GMainLoop* loop = nullptr;
};

namespace {

// Runs the function once on the context, from its thread; the source's id
// on that context.
guint attach(GMainContext* context, GSource* source, std::function<void()> work) {
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return g_source_attach(source, context);
}

}  // namespace

Loop::Loop(std::string_view thread_name) : context_(g_main_context_new()), running_(std::make_shared<Running>()) {
  running_->loop = g_main_loop_new(context_, FALSE);
  auto started = tracker_core::threads::start_joinable(
      thread_name, [context = context_, running = running_](std::stop_token) {
        g_main_context_push_thread_default(context);
        g_main_loop_run(running->loop);
        // What is still queued (a reply's handler) goes with the loop.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
      });
  if (started) {
    thread_ = std::move(*started);
  } else {
    tracker_core::log::warn(LOG_TARGET, "Couldn't start the desktop's bus thread: " + started.error().message());
  }
}

Loop::~Loop() {
  if (thread_.joinable()) {
    // Asked of the running loop: one not yet running would miss a quit.
    post([running = running_] { g_main_loop_quit(running->loop); });
    thread_.join();
  }
  g_main_loop_unref(running_->loop);
  {
    std::lock_guard lock(mutex_);
    if (session_) g_dbus_connection_close_sync(session_.get(), nullptr, nullptr);
    session_.reset();
  }
  // Replies to calls that were on their way are dropped with the context.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_unref(context_);
}

void Loop::post(std::function<void()> work) {
  if (!thread_.joinable()) {
    // Without a thread of its own, the work is done where it is handed in.
    g_main_context_push_thread_default(context_);
    work();
    g_main_context_pop_thread_default(context_);
    return;
  }
  GSource* source = g_idle_source_new();
  attach(context_, source, std::move(work));
  g_source_unref(source);
}

void Loop::run(const std::function<void()>& work) {
  if (on_loop() || !thread_.joinable()) return post(work);
  std::promise<void> done;
  post([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

std::uint32_t Loop::after(std::chrono::milliseconds delay, std::function<void()> work) {
  GSource* source = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(delay.count(), 0)));
  const guint id = attach(context_, source, std::move(work));
  g_source_unref(source);
  return id;
}

void Loop::cancel(std::uint32_t timer) {
  if (timer == 0) return;
  if (GSource* source = g_main_context_find_source_by_id(context_, timer)) g_source_destroy(source);
}

bool Loop::on_loop() const { return g_main_context_is_owner(context_) != 0; }

Connection Loop::session() {
  std::lock_guard lock(mutex_);
  if (session_ && !g_dbus_connection_is_closed(session_.get())) return session_;
  session_.reset();
  if (auto bus = session_bus()) session_ = std::move(*bus);
  return session_;
}

// ---- The portal's requests

namespace portal {

struct Request::Listener {
  std::function<void(Response)> answered;
  bool done = false;
};

std::string new_token() {
  static std::atomic<std::uint32_t> counter{0};
  return "quorvane" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

std::string request_path(GDBusConnection* bus, std::string_view token) {
  const gchar* name = bus != nullptr ? g_dbus_connection_get_unique_name(bus) : nullptr;
  std::string sender = name != nullptr ? name : "";
  if (sender.starts_with(':')) sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(PATH) + "/request/" + sender + "/" + std::string(token);
}

Request::Request(GDBusConnection* bus, std::string_view token, std::function<void(Response)> answered)
    : bus_(bus), token_(token), path_(request_path(bus, token)), listener_(std::make_shared<Listener>()) {
  listener_->answered = std::move(answered);
  listen();
}

Request::~Request() {
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
}

void Request::follow(std::string_view handle) {
  if (handle == path_ || handle.empty()) return;
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  subscription_ = 0;
  path_ = handle;
  listen();
}

void Request::listen() {
  if (bus_ == nullptr) return;
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, SERVICE, "org.freedesktop.portal.Request", "Response", path_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        const auto listener = *static_cast<std::shared_ptr<Listener>*>(data);
        if (listener->done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
        listener->done = true;
        Response response;
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &response.code, &results);
        response.results.reset(results);
        // The handler may drop the request, and this listener with it: it
        // runs on a copy.
        auto answered = std::move(listener->answered);
        if (answered) answered(std::move(response));
      },
      new std::shared_ptr<Listener>(listener_),
      [](gpointer data) { delete static_cast<std::shared_ptr<Listener>*>(data); });
}

}  // namespace portal

}  // namespace tracker_macos::linux_system::dbus
