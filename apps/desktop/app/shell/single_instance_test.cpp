#include "apps/desktop/app/shell/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tracker-core/testing/temp_folder.h"

namespace quorvane_lib::shell {
namespace {

using Role = SingleInstance::Role;
using tracker_core::testing::TempFolder;
using Where = TempFolder::Where;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// The second asks the first to show its window; whether the first took the
// request and the second heard back.
::testing::AssertionResult asked_and_shown(SingleInstance& first, const SingleInstance& second) {
  bool taken = false;
  std::thread answer([&] {
    // The listening socket does not block: wait for the request to arrive.
    pollfd p{first.listen_fd(), POLLIN, 0};
    if (::poll(&p, 1, 60'000) == 1) taken = first.take_request() == SingleInstance::Taken::Show;
  });
  const auto asked = second.ask_to_show();
  answer.join();
  if (!asked) return ::testing::AssertionFailure() << asked.error();
  if (*asked != SingleInstance::Answer::Shown) return ::testing::AssertionFailure() << "the first didn't show";
  if (!taken) return ::testing::AssertionFailure() << "the first took no request";
  return ::testing::AssertionSuccess();
}

TEST(SingleInstance, TheFirstListensInAPrivateFolderAndALaterLaunchAsksItToShow) {
  TempFolder dir(Where::ShortForSockets);
  const auto folder = dir.path() / "run" / "com.quorvane.desktop";
  auto first = SingleInstance::claim(folder);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->role(), Role::First);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / SingleInstance::SOCKET_FILE), 0600u);

  auto second = SingleInstance::claim(folder);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role(), Role::Second);
  EXPECT_EQ(first->take_request(), SingleInstance::Taken::Nothing) << "nobody asked yet";
  EXPECT_TRUE(asked_and_shown(*first, *second));
}

TEST(SingleInstance, AFolderTooDeepForASocketListensInAShortPrivateFolderOfItsOwn) {
  TempFolder deep;
  TempFolder short_root(Where::ShortForSockets);
  const std::string long_name(120, 'q');
  const auto folder = deep.path() / long_name / "com.quorvane.desktop";
  const auto other_folder = deep.path() / long_name / "com.quorvane.other";

  auto claimed = SingleInstance::claim(folder, short_root.path());
  ASSERT_TRUE(claimed) << claimed.error();
  std::optional<SingleInstance> first(std::move(*claimed));
  ASSERT_EQ(first->role(), Role::First);
  const auto socket = first->socket_path();
  const auto user_folder = short_root.path() / ("quorvane-" + std::to_string(::geteuid()));
  EXPECT_EQ(socket.parent_path().parent_path(), user_folder);
  EXPECT_EQ(socket.filename(), SingleInstance::SOCKET_FILE);
  EXPECT_EQ(mode_of(user_folder), 0700u);
  EXPECT_EQ(mode_of(socket.parent_path()), 0700u);
  EXPECT_EQ(mode_of(socket), 0600u);
  EXPECT_TRUE(std::filesystem::exists(folder / SingleInstance::LOCK_FILE)) << "the lock stays in the folder";

  // A later launch with the same folder finds the same socket.
  auto second = SingleInstance::claim(folder, short_root.path());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role(), Role::Second);
  EXPECT_EQ(second->socket_path(), socket);
  EXPECT_TRUE(asked_and_shown(*first, *second));

  // Another home's folder keeps a guard of its own.
  auto other = SingleInstance::claim(other_folder, short_root.path());
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->role(), Role::First);
  EXPECT_NE(other->socket_path(), socket);

  // The short folder goes with the first.
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(socket.parent_path()));
  auto next = SingleInstance::claim(folder, short_root.path());
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->role(), Role::First);
  EXPECT_EQ(next->socket_path(), socket);
}

TEST(SingleInstance, AShortFolderSomeoneCouldEnterIsRefused) {
  TempFolder deep;
  TempFolder short_root(Where::ShortForSockets);
  const auto folder = deep.path() / std::string(120, 'q');
  // Made before the program by someone who left it open to all.
  const auto user_folder = short_root.path() / ("quorvane-" + std::to_string(::geteuid()));
  std::filesystem::create_directories(user_folder);
  ::chmod(user_folder.c_str(), 0777);
  const auto claimed = SingleInstance::claim(folder, short_root.path());
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().find("not private"), std::string::npos) << claimed.error();
}

TEST(SingleInstance, TheLockGoesWithTheFirstAndALeftoverSocketIsReplaced) {
  TempFolder dir(Where::ShortForSockets);
  const auto folder = dir.path() / "instance";
  {
    auto first = SingleInstance::claim(folder);
    ASSERT_TRUE(first) << first.error();
  }
  // An instance that died leaves its socket file behind.
  dir.write("instance/instance.sock", "");
  auto next = SingleInstance::claim(folder);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->role(), Role::First);
  EXPECT_GE(next->listen_fd(), 0);
}

// A later launch learns whether the first is still coming up: from its
// claim until it says it is up, and never from one that ended (a crash
// while coming up lets go of it as the lock does).
TEST(SingleInstance, TheFirstSaysItIsComingUpUntilItIsUp) {
  TempFolder dir(Where::ShortForSockets);
  const auto folder = dir.path() / "instance";
  for (const bool ends_coming_up : {false, true}) {
    SCOPED_TRACE(ends_coming_up ? "it ends while coming up" : "it comes up");
    auto claimed = SingleInstance::claim(folder);
    ASSERT_TRUE(claimed) << claimed.error();
    ASSERT_EQ(claimed->role(), Role::First);
    std::optional<SingleInstance> first(std::move(*claimed));
    auto second = SingleInstance::claim(folder);
    ASSERT_TRUE(second) << second.error();
    ASSERT_EQ(second->role(), Role::Second);
    EXPECT_TRUE(second->coming_up());
    if (!ends_coming_up) {
      first->mark_up();
      EXPECT_FALSE(second->coming_up());
      EXPECT_TRUE(asked_and_shown(*first, *second));
    }
    first.reset();
    EXPECT_FALSE(second->coming_up());
  }
}

TEST(SingleInstance, AFolderOthersCanEnterIsRefused) {
  TempFolder dir(Where::ShortForSockets);
  const auto folder = dir.path() / "shared";
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0777);
  const auto claimed = SingleInstance::claim(folder);
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().find("not private"), std::string::npos) << claimed.error();
}

// A first that holds the lock but doesn't answer: its socket is gone, or it
// takes no request (a hung program). The ask ends once its wait is over,
// also when the first's queue is full and a connection would wait for room
// in it for ever.
TEST(SingleInstance, ASecondThatGetsNoAnswerReportsIt) {
  enum class First { SocketGone, TakesNothing, QueueFull };
  struct Case {
    const char* name;
    First first;
    const char* error;
  } const cases[] = {
      {"its socket gone", First::SocketGone, "Couldn't reach the running instance: No such file or directory"},
      {"room in its queue", First::TakesNothing, "the running instance didn't answer"},
      {"its queue full", First::QueueFull, "the running instance didn't answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir(Where::ShortForSockets);
    const auto folder = dir.path() / "instance";
    auto first = SingleInstance::claim(folder);
    ASSERT_TRUE(first);
    auto second = SingleInstance::claim(folder);
    ASSERT_TRUE(second);
    if (c.first == First::SocketGone) std::filesystem::remove(folder / SingleInstance::SOCKET_FILE);
    std::vector<int> queued;
    if (c.first == First::QueueFull) {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, first->socket_path().c_str(), sizeof addr.sun_path - 1);
      for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
          ASSERT_EQ(errno, EAGAIN);
          ::close(fd);
          break;
        }
        queued.push_back(fd);
      }
    }
    // Asked on a thread of its own, which is left behind should the ask
    // never end.
    struct Ask {
      SingleInstance second;
      std::promise<std::expected<SingleInstance::Answer, std::string>> answer;
    };
    auto ask = std::make_shared<Ask>(Ask{std::move(*second), {}});
    auto asked = ask->answer.get_future();
    std::thread([ask] { ask->answer.set_value(ask->second.ask_to_show(std::chrono::milliseconds(500))); }).detach();
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the ask waits on";
    const auto answer = asked.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    for (const int fd : queued) ::close(fd);
  }
}

}  // namespace
}  // namespace quorvane_lib::shell
