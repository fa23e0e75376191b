#include "tracker-macos/system/linux/pulse.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>

#include <atomic>
#include <string_view>

#include "tracker-core/clock.h"
#include "tracker-core/log.h"
#include "tracker-macos/system/linux/identities.h"

namespace tracker_macos::linux_system::pulse {
namespace {

constexpr std::string_view LOG_TARGET = "tracker_macos::linux_system";
constexpr std::int64_t WAIT_NS = 500'000'000;
constexpr std::int64_t RETRY_NS = 60'000'000'000;

std::atomic<bool> LOGGED{false};

std::int64_t mono_ns() { return tracker_core::SystemClock::instance().mono_ns(); }

std::optional<std::string> property(const pa_proplist* list, const char* key) {
  const char* value = list != nullptr ? pa_proplist_gets(list, key) : nullptr;
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// What one reading gathers; the callbacks fill it.
struct Reading {
  std::map<AudioObject, Pulse::Client> clients;
  int lists_left = 3;
  bool failed = false;
};

void on_client(pa_context*, const pa_client_info* info, int eol, void* data) {
  auto* reading = static_cast<Reading*>(data);
  if (eol != 0) {
    reading->failed = reading->failed || eol < 0;
    --reading->lists_left;
    return;
  }
  if (info == nullptr || info->index == PA_INVALID_INDEX) return;
  Pulse::Client& client = reading->clients[info->index];
  client.app_id = property(info->proplist, PA_PROP_APPLICATION_ID);
  client.portal_id = property(info->proplist, "pipewire.access.portal.app_id");
  client.binary = property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
}

void on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
  auto* reading = static_cast<Reading*>(data);
  if (eol != 0) {
    reading->failed = reading->failed || eol < 0;
    --reading->lists_left;
    return;
  }
  if (info != nullptr && info->client != PA_INVALID_INDEX && info->corked == 0) {
    ++reading->clients[info->client].playing;
  }
}

void on_source_output(pa_context*, const pa_source_output_info* info, int eol, void* data) {
  auto* reading = static_cast<Reading*>(data);
  if (eol != 0) {
    reading->failed = reading->failed || eol < 0;
    --reading->lists_left;
    return;
  }
  if (info != nullptr && info->client != PA_INVALID_INDEX && info->corked == 0) {
    ++reading->clients[info->client].recording;
  }
}

}  // namespace

Pulse::~Pulse() { disconnect(); }

void Pulse::disconnect() {
  if (context_ != nullptr) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_ != nullptr) pa_mainloop_free(loop_);
  context_ = nullptr;
  loop_ = nullptr;
}

template <class F>
bool Pulse::run_until(F&& done, std::int64_t deadline_ns) {
  while (!done()) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) return false;
    const std::int64_t left = deadline_ns - mono_ns();
    if (left <= 0) return false;
    if (pa_mainloop_prepare(loop_, static_cast<int>(left / 1000)) < 0 || pa_mainloop_poll(loop_) < 0 ||
        pa_mainloop_dispatch(loop_) < 0) {
      return false;
    }
  }
  return true;
}

bool Pulse::connect() {
  if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
  disconnect();
  const std::int64_t now = mono_ns();
  if (now < next_try_ns_) return false;
  next_try_ns_ = now + RETRY_NS;
  loop_ = pa_mainloop_new();
  if (loop_ != nullptr) context_ = pa_context_new(pa_mainloop_get_api(loop_), "Quorvane");
  // No server is started for us: only one that already runs is read.
  const bool ready = context_ != nullptr && pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
                     run_until([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; }, now + WAIT_NS);
  if (!ready) {
    disconnect();
    if (!LOGGED.exchange(true)) {
      tracker_core::log::info(LOG_TARGET, "No sound server: the programs that play or record can't be read");
    }
  }
  return ready;
}

std::optional<std::vector<AudioObject>> Pulse::clients() {
  std::lock_guard lock(mutex_);
  clients_.clear();
  if (!connect()) return std::nullopt;
  Reading reading;
  pa_operation* ops[] = {
      pa_context_get_client_info_list(context_, on_client, &reading),
      pa_context_get_sink_input_info_list(context_, on_sink_input, &reading),
      pa_context_get_source_output_info_list(context_, on_source_output, &reading),
  };
  bool asked = true;
  for (pa_operation* op : ops) asked = asked && op != nullptr;
  const bool done = asked && run_until([&reading] { return reading.lists_left == 0; }, mono_ns() + WAIT_NS);
  for (pa_operation* op : ops) {
    if (op == nullptr) continue;
    // An answer still on its way must not reach the reading after this.
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
  }
  if (!done || reading.failed) {
    disconnect();  // a server that stopped answering is asked afresh later
    return std::nullopt;
  }
  clients_ = std::move(reading.clients);
  std::vector<AudioObject> out;
  out.reserve(clients_.size());
  for (const auto& [index, client] : clients_) out.push_back(index);
  return out;
}

std::optional<std::uint32_t> Pulse::running(AudioObject client, AudioRunning direction) {
  std::lock_guard lock(mutex_);
  const auto it = clients_.find(client);
  if (it == clients_.end()) return std::nullopt;
  return direction == AudioRunning::Output ? it->second.playing : it->second.recording;
}

std::optional<std::string> Pulse::program_id(AudioObject client) {
  std::lock_guard lock(mutex_);
  const auto it = clients_.find(client);
  if (it == clients_.end()) return std::nullopt;
  const Client& c = it->second;
  // Programs name themselves by a desktop file's or a Flatpak's id.
  identities::Seen seen;
  seen.flatpak = c.portal_id ? c.portal_id : c.app_id;
  seen.desktop = c.app_id;
  seen.executable = c.binary;
  if (const identities::Program* program = identities::find(seen); program != nullptr && !program->bundle_id.empty()) {
    return std::string(program->bundle_id);
  }
  if (c.app_id) return c.app_id;
  if (c.portal_id) return c.portal_id;
  return c.binary;
}

}  // namespace tracker_macos::linux_system::pulse
