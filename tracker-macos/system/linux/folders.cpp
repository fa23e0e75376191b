#include "tracker-macos/system/linux/folders.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "tracker-core/clock.h"
#include "tracker-core/file.h"
#include "tracker-core/log.h"

namespace tracker_macos::linux_system::folders {
namespace {

namespace file = tracker_core::file;

constexpr std::string_view LOG_TARGET = "tracker_macos::linux_system";
// The system's default limit is 8192 watches per user for all programs; one
// history folder takes no more than this share of it.
constexpr std::size_t MOST_WATCHES = 2048;
constexpr std::uint32_t EVENTS = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                 IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::int64_t mono_ns() { return tracker_core::SystemClock::instance().mono_ns(); }

class Watch final : public Handle {
 public:
  Watch(file::Fd inotify, file::Fd stop, std::chrono::milliseconds latency, std::function<void()> on_change)
      : inotify_(std::move(inotify)),
        stop_(std::move(stop)),
        latency_ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(latency).count()),
        on_change_(std::move(on_change)) {}

  ~Watch() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
  }

  // The folder and every folder below it, as far as the limit allows;
  // symbolic links are followed only at the top.
  void add(const std::string& path, file::Follow follow) {
    if (folders_.size() >= MOST_WATCHES) return;
    const int wd =
        ::inotify_add_watch(inotify_.get(), path.c_str(), EVENTS | (follow == file::Follow::Yes ? 0 : IN_DONT_FOLLOW));
    if (wd < 0) return;
    if (!folders_.emplace(wd, path).second) return;  // already watched (a folder moved within)
    auto folder = file::Folder::open(file::WORKING_FOLDER, path.c_str(), follow);
    if (!folder) return;
    std::vector<std::string> below;
    while (const auto entry = folder->next()) {
      if (entry->type == file::Type::Folder) below.push_back(path + "/" + entry->name);
    }
    for (const std::string& child : below) add(child, file::Follow::No);
  }

  bool watching() const { return !folders_.empty(); }

  void start() { thread_ = std::thread([this] { run(); }); }

 private:
  void run() {
    // When the changes seen are told; 0 while none waits.
    std::int64_t due = 0;
    alignas(inotify_event) std::array<char, 16 * 1024> buffer{};
    for (;;) {
      std::array<pollfd, 2> fds{{{stop_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}}};
      int timeout_ms = -1;
      if (due != 0) timeout_ms = static_cast<int>(std::max<std::int64_t>(0, (due - mono_ns() + 999'999) / 1'000'000));
      const int n = ::poll(fds.data(), fds.size(), timeout_ms);
      if (n < 0 && errno != EINTR) return;
      if ((fds[0].revents & POLLIN) != 0) return;
      if ((fds[1].revents & POLLIN) != 0 && read_events(buffer) && due == 0) due = std::max<std::int64_t>(1, mono_ns() + latency_ns_);
      if (due != 0 && mono_ns() >= due) {
        due = 0;
        on_change_();
      }
    }
  }

  // True when something changed.
  bool read_events(std::array<char, 16 * 1024>& buffer) {
    bool changed = false;
    for (;;) {
      const ssize_t n = ::read(inotify_.get(), buffer.data(), buffer.size());
      if (n <= 0) return changed;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & IN_IGNORED) != 0) {
          folders_.erase(event->wd);
          continue;
        }
        changed = true;
        const bool new_folder = (event->mask & IN_ISDIR) != 0 && (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
        if (!new_folder || event->len == 0) continue;
        const auto parent = folders_.find(event->wd);
        if (parent != folders_.end()) add(parent->second + "/" + event->name, file::Follow::No);
      }
    }
  }

  file::Fd inotify_;
  file::Fd stop_;
  std::int64_t latency_ns_;
  std::function<void()> on_change_;
  std::unordered_map<int, std::string> folders_;  // by watch descriptor
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Handle> watch(const std::string& path, std::chrono::milliseconds latency,
                              std::function<void()> on_change) {
  file::Fd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  file::Fd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!inotify.is_open() || !stop.is_open()) return nullptr;
  auto watch = std::make_unique<Watch>(std::move(inotify), std::move(stop), latency, std::move(on_change));
  watch->add(path, file::Follow::Yes);
  if (!watch->watching()) return nullptr;
  try {
    watch->start();
  } catch (const std::system_error& e) {
    tracker_core::log::warn(LOG_TARGET, std::string("Couldn't watch a folder: ") + e.what());
    return nullptr;
  }
  return watch;
}

}  // namespace tracker_macos::linux_system::folders
