#include "tracker-macos/system/linux/wayland.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "tracker-core/clock.h"
#include "tracker-core/log.h"

namespace tracker_macos::linux_system::wayland {
namespace {

constexpr std::string_view LOG_TARGET = "tracker_macos::linux_system";
constexpr std::int64_t RETRY_NS = 60'000'000'000;

// One line per process however many readers and retries there are.
std::atomic<bool> LOGGED{false};

std::int64_t mono_ns() { return tracker_core::SystemClock::instance().mono_ns(); }

const wl_registry_listener REGISTRY_LISTENER = {&Connection::on_global, &Connection::on_global_remove};

void on_sync_done(void* data, wl_callback* /*callback*/, std::uint32_t /*serial*/) {
  *static_cast<bool*>(data) = true;
}
const wl_callback_listener SYNC_LISTENER = {&on_sync_done};

}  // namespace

Connection::Connection(std::string display) : display_name_(std::move(display)) {}

Connection::~Connection() { drop(); }

void Connection::on_drop(std::function<void()> hook) { drop_hooks_.push_back(std::move(hook)); }

wl_display* Connection::get() {
  if (display_ != nullptr && wl_display_get_error(display_) == 0) return display_;
  if (display_ != nullptr) drop();
  if (display_name_.empty()) return nullptr;
  const std::int64_t now = mono_ns();
  if (now < next_try_ns_) return nullptr;
  next_try_ns_ = now + RETRY_NS;
  return open() ? display_ : nullptr;
}

bool Connection::open() {
  display_ = wl_display_connect(display_name_.c_str());
  if (display_ == nullptr) {
    if (!LOGGED.exchange(true)) {
      tracker_core::log::warn(LOG_TARGET, "Couldn't reach the Wayland compositor at " + display_name_);
    }
    return false;
  }
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &REGISTRY_LISTENER, this);
  ++generation_;
  // The globals arrive in answer to the registry request.
  return roundtrip(std::chrono::seconds(2));
}

void Connection::drop() {
  if (display_ == nullptr) return;
  for (const auto& hook : drop_hooks_) hook();
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  registry_ = nullptr;
  wl_display_disconnect(display_);
  display_ = nullptr;
  globals_.clear();
}

std::optional<Global> Connection::global(std::string_view interface) const {
  const auto it = std::find_if(globals_.begin(), globals_.end(),
                               [&](const Global& g) { return g.interface == interface; });
  if (it == globals_.end()) return std::nullopt;
  return *it;
}

void* Connection::bind(const wl_interface& interface, std::uint32_t most) {
  if (get() == nullptr) return nullptr;
  const auto offered = global(interface.name);
  if (!offered) return nullptr;
  return bind(*offered, interface, most);
}

void* Connection::bind(const Global& global, const wl_interface& interface, std::uint32_t most) {
  if (get() == nullptr) return nullptr;
  return wl_registry_bind(registry_, global.name, &interface, std::min(global.version, most));
}

bool Connection::roundtrip(std::chrono::milliseconds within) {
  if (display_ == nullptr) return false;
  bool done = false;
  wl_callback* callback = wl_display_sync(display_);
  wl_callback_add_listener(callback, &SYNC_LISTENER, &done);
  const bool answered = pump([&] { return done; }, within) == Pumped::Done;
  wl_callback_destroy(callback);
  if (!answered) drop();
  return answered;
}

bool Connection::dispatch(std::chrono::milliseconds within) {
  if (display_ == nullptr) return false;
  int handled = 0;
  if (pump([&] { return handled > 0; }, within, &handled) == Pumped::Broken) {
    drop();
    return false;
  }
  return true;
}

Connection::Pumped Connection::pump(const std::function<bool()>& done, std::chrono::milliseconds within,
                                    int* handled) {
  const std::int64_t until = mono_ns() + std::chrono::nanoseconds(within).count();
  while (true) {
    const int n = wl_display_dispatch_pending(display_);
    if (n < 0) return Pumped::Broken;
    if (handled != nullptr) *handled += n;
    if (done()) return Pumped::Done;
    if (wl_display_prepare_read(display_) != 0) continue;  // more events queued meanwhile
    // What is sent is flushed before waiting; a full socket just waits too.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display_);
      return Pumped::Broken;
    }
    // The socket is looked at once even when the time is up, so what has
    // arrived there is handled.
    const std::int64_t left_ns = until - mono_ns();
    pollfd p{wl_display_get_fd(display_), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, (left_ns + 999'999) / 1'000'000)));
    if (ready <= 0) {
      wl_display_cancel_read(display_);
      if (ready < 0 && errno != EINTR) return Pumped::Broken;
      if (left_ns <= 0) return Pumped::TimedOut;
      continue;
    }
    if (wl_display_read_events(display_) < 0) return Pumped::Broken;
  }
}

int Connection::fd() const { return display_ != nullptr ? wl_display_get_fd(display_) : -1; }

void Connection::on_global(void* data, wl_registry* /*registry*/, std::uint32_t name, const char* interface,
                           std::uint32_t version) {
  auto* self = static_cast<Connection*>(data);
  self->globals_.push_back(Global{name, interface, version});
}

void Connection::on_global_remove(void* data, wl_registry* /*registry*/, std::uint32_t name) {
  auto* self = static_cast<Connection*>(data);
  std::erase_if(self->globals_, [name](const Global& g) { return g.name == name; });
}

}  // namespace tracker_macos::linux_system::wayland
