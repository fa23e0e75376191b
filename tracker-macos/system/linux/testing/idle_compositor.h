#pragma once
// A compositor of the test's own with only what an idle clock asks of one:
// a seat and the idle-notification globals it is told to offer
// (ext-idle-notify-v1 at version 1 or 2, as wlroots and KWin offer it, and
// org_kde_kwin_idle), each as its protocol documents it. It runs on a
// thread of its own; the test has it tell the notifications asked for (all,
// or those of one timeout) that the seat went idle or that input came again,
// or has it play the seat as sway and KWin do: input, a quiet spell, an
// idle inhibitor held or let go. While an inhibitor is held, the
// notifications that heed it (all but version 2's input-only ones) tell
// nothing: neither idle nor input.

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ext-idle-notify-v1-server-protocol.h"
#include "idle-server-protocol.h"

namespace tracker_macos::linux_system::testing {

class IdleCompositor {
 public:
  enum class Offers { ExtIdleNotify, KdeIdle, Both };
  enum class Event { Idled, Resumed };

  // ext-idle-notify-v1 offered at that version.
  explicit IdleCompositor(Offers offers, std::uint32_t ext_version = 1) {
    std::string folder = "/tmp/quorvane-idle-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return;
    folder_ = folder;
    socket_ = folder + "/wayland-0";
    display_ = wl_display_create();
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, 16) != 0 || wl_display_add_socket_fd(display_, listening) != 0) {
      if (listening >= 0) ::close(listening);
      return;
    }
    wl_global_create(display_, &wl_seat_interface, 1, this, &IdleCompositor::bind_seat);
    if (offers != Offers::KdeIdle)
      wl_global_create(display_, &ext_idle_notifier_v1_interface, static_cast<int>(ext_version), this,
                       &IdleCompositor::bind_ext);
    if (offers != Offers::ExtIdleNotify)
      wl_global_create(display_, &org_kde_kwin_idle_interface, 1, this, &IdleCompositor::bind_kde);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wl_event_loop_add_fd(wl_display_get_event_loop(display_), wake_, WL_EVENT_READABLE,
                         &IdleCompositor::on_wake, this);
    thread_ = std::thread([this] {
      wl_event_loop* loop = wl_display_get_event_loop(display_);
      while (!stopping_.load()) {
        {
          // Stalled, as a busy compositor is: nothing read, nothing sent.
          std::unique_lock lock(mutex_);
          in_stall_ = stalled_;
          unstalled_.notify_all();
          unstalled_.wait(lock, [this] { return !stalled_ || stopping_.load(); });
          in_stall_ = false;
        }
        wl_event_loop_dispatch(loop, 20);
        wl_display_flush_clients(display_);
        ++rounds_;
      }
    });
    ready_ = true;
  }

  ~IdleCompositor() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_.store(true);
      }
      unstalled_.notify_all();
      poke();
      thread_.join();
    }
    if (display_ != nullptr) {
      wl_display_destroy_clients(display_);
      wl_display_destroy(display_);
    }
    if (wake_ >= 0) ::close(wake_);
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }

  IdleCompositor(const IdleCompositor&) = delete;
  IdleCompositor& operator=(const IdleCompositor&) = delete;

  bool ready() const { return ready_; }
  // The socket's absolute path: a WAYLAND_DISPLAY.
  const std::string& socket() const { return socket_; }

  // The timeouts (ms) of the notifications asked for so far, by protocol.
  std::vector<std::uint32_t> ext_timeouts() {
    std::lock_guard lock(mutex_);
    return ext_timeouts_;
  }
  std::vector<std::uint32_t> kde_timeouts() {
    std::lock_guard lock(mutex_);
    return kde_timeouts_;
  }
  // Those of the input-only notifications (version 2) among the first.
  std::vector<std::uint32_t> input_only_timeouts() {
    std::lock_guard lock(mutex_);
    return input_only_timeouts_;
  }
  // The timeouts of the notifications its clients hold now, in the order
  // they were made.
  std::vector<std::uint32_t> held() {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> out;
    for (const auto& [made, timeout] : held_) out.push_back(timeout);
    return out;
  }

  // Stops handling its clients until resumed; what they ask and what the
  // test tells meanwhile waits.
  void stall() {
    std::unique_lock lock(mutex_);
    stalled_ = true;
    poke();  // out of a wait for clients, into the stall
    unstalled_.wait(lock, [this] { return in_stall_; });
  }
  void resume() {
    {
      std::lock_guard lock(mutex_);
      stalled_ = false;
    }
    unstalled_.notify_all();
  }

  // Returns once all that was told and asked before was handled and the
  // answers sent (in the clients' sockets, theirs to read); false when
  // that took more than 10 s.
  bool settle() {
    const int from = rounds_.load();
    poke();
    // A round that began before the call may end first; the next began
    // after it.
    for (int i = 0; i < 10'000 && rounds_.load() < from + 2; ++i) ::usleep(1000);
    return rounds_.load() >= from + 2;
  }

  // Tells every notification of the event, or those asked for with that
  // timeout (ms).
  void tell(Event event, std::optional<std::uint32_t> timeout = std::nullopt) {
    run([this, event, timeout] {
      for (Note& note : notes_) {
        if (!timeout || *timeout == note.timeout) send(note, event);
      }
    });
  }

  // The person touched something: each idle notification resumes, but for
  // those an inhibitor holds.
  void input() {
    run([this] {
      for (Note& note : notes_) {
        if (note.idle && !inhibits(note)) send(note, Event::Resumed);
      }
    });
  }
  // Nobody touched anything for that long (ms; longer than every timeout
  // when not said): each awake notification of a timeout no longer idles,
  // but for those an inhibitor holds.
  void quiet(std::uint32_t ms = std::numeric_limits<std::uint32_t>::max()) {
    run([this, ms] {
      for (Note& note : notes_) {
        if (!note.idle && note.timeout <= ms && !inhibits(note)) send(note, Event::Idled);
      }
    });
  }
  // A window that holds an idle inhibitor (a video playing) shows, or goes.
  void inhibit(bool held) {
    run([this, held] { inhibited_ = held; });
  }

 private:
  void poke() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  }

  // Done on the server thread, in the order asked.
  void run(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    poke();
  }

  // Server thread from here on.
  struct Note {
    wl_resource* resource;
    std::uint32_t timeout;
    bool kde;
    bool heeds_inhibitors;
    bool idle = false;
  };

  bool inhibits(const Note& note) const { return inhibited_ && note.heeds_inhibitors; }

  static void send(Note& note, Event event) {
    note.idle = event == Event::Idled;
    if (note.kde) {
      if (note.idle) {
        org_kde_kwin_idle_timeout_send_idle(note.resource);
      } else {
        org_kde_kwin_idle_timeout_send_resumed(note.resource);
      }
    } else if (note.idle) {
      ext_idle_notification_v1_send_idled(note.resource);
    } else {
      ext_idle_notification_v1_send_resumed(note.resource);
    }
  }

  static int on_wake(int fd, std::uint32_t, void* data) {
    auto* self = static_cast<IdleCompositor*>(data);
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard lock(self->mutex_);
      jobs.swap(self->jobs_);
    }
    for (const auto& job : jobs) job();
    return 0;
  }

  static void destroy(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

  // A notification asked for: kept until its client lets it go.
  void note(wl_resource* r, std::uint32_t timeout, bool kde, bool heeds_inhibitors) {
    wl_resource_set_destructor(r, [](wl_resource* gone) {
      auto* owner = static_cast<IdleCompositor*>(wl_resource_get_user_data(gone));
      std::erase_if(owner->notes_, [&](const Note& n) { return n.resource == gone; });
      std::lock_guard lock(owner->mutex_);
      std::erase_if(owner->held_, [&](const auto& n) { return n.first == gone; });
    });
    notes_.push_back(Note{r, timeout, kde, heeds_inhibitors});
    std::lock_guard lock(mutex_);
    (kde ? kde_timeouts_ : ext_timeouts_).push_back(timeout);
    if (!heeds_inhibitors) input_only_timeouts_.push_back(timeout);
    held_.emplace_back(r, timeout);
  }

  static void bind_seat(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
    static const struct wl_seat_interface implementation = {
        [](wl_client*, wl_resource*, std::uint32_t) {},
        [](wl_client*, wl_resource*, std::uint32_t) {},
        [](wl_client*, wl_resource*, std::uint32_t) {},
        &IdleCompositor::destroy,
    };
    wl_resource* seat = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(seat, &implementation, nullptr, nullptr);
  }

  template <bool HEEDS_INHIBITORS>
  static void make_ext(wl_client* c, wl_resource* notifier, std::uint32_t made, std::uint32_t timeout, wl_resource*) {
    auto* self = static_cast<IdleCompositor*>(wl_resource_get_user_data(notifier));
    wl_resource* r = wl_resource_create(c, &ext_idle_notification_v1_interface, wl_resource_get_version(notifier), made);
    static const struct ext_idle_notification_v1_interface notification = {&IdleCompositor::destroy};
    wl_resource_set_implementation(r, &notification, self, nullptr);
    self->note(r, timeout, false, HEEDS_INHIBITORS);
  }

  static void bind_ext(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
    static const struct ext_idle_notifier_v1_interface implementation = {
        &IdleCompositor::destroy,
        &IdleCompositor::make_ext<true>,
        &IdleCompositor::make_ext<false>,
    };
    wl_resource* r = wl_resource_create(client, &ext_idle_notifier_v1_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(r, &implementation, data, nullptr);
  }

  static void bind_kde(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
    static const struct org_kde_kwin_idle_interface implementation = {
        [](wl_client* c, wl_resource* idle, std::uint32_t made, wl_resource*, std::uint32_t timeout) {
          auto* self = static_cast<IdleCompositor*>(wl_resource_get_user_data(idle));
          wl_resource* r = wl_resource_create(c, &org_kde_kwin_idle_timeout_interface, 1, made);
          static const struct org_kde_kwin_idle_timeout_interface notification = {
              &IdleCompositor::destroy,
              [](wl_client*, wl_resource*) {},
          };
          wl_resource_set_implementation(r, &notification, self, nullptr);
          self->note(r, timeout, true, true);
        },
    };
    wl_resource* r = wl_resource_create(client, &org_kde_kwin_idle_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(r, &implementation, data, nullptr);
  }

  std::string folder_;
  std::string socket_;
  wl_display* display_ = nullptr;
  int wake_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::condition_variable unstalled_;
  bool stalled_ = false;   // with the mutex
  bool in_stall_ = false;  // the server thread stalls
  std::atomic<int> rounds_{0};  // handling and sending, done
  bool ready_ = false;

  std::mutex mutex_;
  std::vector<std::function<void()>> jobs_;
  std::vector<std::uint32_t> ext_timeouts_;
  std::vector<std::uint32_t> kde_timeouts_;
  std::vector<std::uint32_t> input_only_timeouts_;
  std::vector<std::pair<wl_resource*, std::uint32_t>> held_;
  // The server thread's own.
  std::vector<Note> notes_;
  bool inhibited_ = false;
};

}  // namespace tracker_macos::linux_system::testing
