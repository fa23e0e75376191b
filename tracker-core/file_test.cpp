#include "tracker-core/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tracker-core/testing/temp_folder.h"

namespace tracker_core::file {
namespace {

using tracker_core::testing::names_in;
using tracker_core::testing::TempFolder;
namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  auto fd = open_read(path);
  if (!fd) return "<" + fd.error().message() + ">";
  auto text = read_all(*fd, 1 << 20);
  return text ? *text : "<" + text.error().message() + ">";
}

TEST(File, OpenReadRefusesALinkUnlessFollowedAndNeverBlocks) {
  TempFolder folder;
  const fs::path target = folder.write("target", "text");
  fs::create_symlink(target, folder.path() / "link");
  ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0600), 0);

  auto link = open_read(folder.path() / "link");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().value(), ELOOP);
  EXPECT_TRUE(open_read(folder.path() / "link", Follow::Yes));
  // A FIFO without a writer opens at once; it is no file.
  auto fifo = open_read(folder.path() / "fifo");
  ASSERT_TRUE(fifo);
  EXPECT_EQ(status(*fifo)->type, Type::Other);
  EXPECT_EQ(open_read(folder.path() / "missing").error().value(), ENOENT);
}

TEST(File, StatusOfEachType) {
  TempFolder folder;
  folder.write("f", "12345");
  fs::create_directory(folder.path() / "d");
  fs::create_symlink("f", folder.path() / "l");

  auto f = status(folder.path() / "f", Follow::No);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, Type::File);
  EXPECT_EQ(f->size, 5u);
  EXPECT_GT(f->changed_ns, 0);
  EXPECT_EQ(status(folder.path() / "d", Follow::No)->type, Type::Folder);
  EXPECT_EQ(status(folder.path() / "l", Follow::No)->type, Type::Link);
  EXPECT_EQ(status(folder.path() / "l", Follow::Yes)->type, Type::File);
  auto fd = open_read(folder.path() / "f");
  ASSERT_TRUE(fd);
  EXPECT_EQ(status(*fd)->size, 5u);
}

TEST(File, ReadAllUpToTheLimit) {
  TempFolder folder;
  folder.write("ten", "0123456789");
  for (std::size_t hint : {0, 3, 10, 11, 100000}) {
    auto fd = open_read(folder.path() / "ten");
    ASSERT_TRUE(fd);
    auto exact = read_all(*fd, 10, hint);
    ASSERT_TRUE(exact) << hint;
    EXPECT_EQ(*exact, "0123456789");
    EXPECT_GE(exact->capacity(), hint);

    fd = open_read(folder.path() / "ten");
    auto over = read_all(*fd, 9, hint);
    ASSERT_FALSE(over) << hint;
    EXPECT_EQ(over.error().value(), EFBIG);
  }
  folder.write("empty", "");
  auto fd = open_read(folder.path() / "empty");
  EXPECT_EQ(read_all(*fd, 0), "");
}

TEST(File, ReadAllDoesNotTrustTheReportedSize) {
  // /proc files report size 0 and still have content.
  auto fd = open_read(fs::path("/proc/self/status"));
  ASSERT_TRUE(fd);
  ASSERT_EQ(status(*fd)->size, 0u);
  auto text = read_all(*fd, 1 << 20);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Name:"), std::string::npos);
}

TEST(File, ReadAtAnOffset) {
  TempFolder folder;
  folder.write("f", "abcdefgh");
  auto fd = open_read(folder.path() / "f");
  ASSERT_TRUE(fd);
  std::string buffer(4, '.');
  EXPECT_EQ(read_at(*fd, buffer, 2), 4u);
  EXPECT_EQ(buffer, "cdef");
  EXPECT_EQ(read_at(*fd, buffer, 6), 2u) << "the file ends first";
  EXPECT_EQ(read_at(*fd, buffer, 100), 0u);
  EXPECT_EQ(read_at(*fd, buffer, ~std::uint64_t{0}), 0u) << "past the largest offset";
  char one = 0;
  EXPECT_EQ(read(*fd, std::span<char>(&one, 1)), 1u);
  EXPECT_EQ(one, 'a') << "read_at leaves the position";
}

TEST(File, AppendCreatesPrivatelyKeepsOrTruncates) {
  TempFolder folder;
  const fs::path path = folder.path() / "log";
  {
    auto fd = open_append(path, Existing::Keep);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(write_all(fd->get(), "one\n"));
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    auto fd = open_append(path, Existing::Keep);
    ASSERT_TRUE(write_all(fd->get(), "two\n"));
  }
  EXPECT_EQ(read_text(path), "one\ntwo\n");
  {
    auto fd = open_append(path, Existing::Truncate);
    ASSERT_TRUE(write_all(fd->get(), "three\n"));
  }
  EXPECT_EQ(read_text(path), "three\n");
  ASSERT_TRUE(file::remove(path));
  EXPECT_EQ(file::remove(path).error().value(), ENOENT);
  EXPECT_FALSE(open_append(folder.path() / "missing" / "log", Existing::Keep));
}

TEST(File, DescriptorIsClosedOnceWhenMovedOrDropped) {
  TempFolder folder;
  folder.write("f", "x");
  auto opened = open_read(folder.path() / "f");
  ASSERT_TRUE(opened);
  const int raw = opened->get();
  Fd moved = std::move(*opened);
  EXPECT_EQ(opened->get(), -1);
  EXPECT_EQ(moved.get(), raw);
  Fd other;
  other = std::move(moved);
  EXPECT_EQ(other.get(), raw);
  other = Fd();
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1) << "closed";
}

TEST(File, FolderListsEntriesWithTheirTypes) {
  TempFolder folder;
  folder.write("sub/file", "x");
  fs::create_directory(folder.path() / "sub/inner");
  fs::create_symlink("file", folder.path() / "sub/link");
  ASSERT_EQ(::mkfifo((folder.path() / "sub/fifo").c_str(), 0600), 0);

  auto sub = Folder::open(WORKING_FOLDER, (folder.path() / "sub").c_str(), Follow::No);
  ASSERT_TRUE(sub);
  std::map<std::string, Type> seen;
  while (auto e = sub->next()) {
    seen[e->name] = e->type;
    if (e->status) {
      EXPECT_EQ(e->status->type, e->type);
    }
  }
  EXPECT_EQ(seen, (std::map<std::string, Type>{
                      {"fifo", Type::Other}, {"file", Type::File}, {"inner", Type::Folder}, {"link", Type::Link}}));

  // Entries open relative to the folder.
  auto again = Folder::open(WORKING_FOLDER, (folder.path() / "sub").c_str(), Follow::No);
  ASSERT_TRUE(again);
  EXPECT_TRUE(open_read(again->at(), "file"));
  EXPECT_TRUE(Folder::open(again->at(), "inner", Follow::No));

  fs::create_directory_symlink(folder.path() / "sub", folder.path() / "sub-link");
  EXPECT_FALSE(Folder::open(WORKING_FOLDER, (folder.path() / "sub-link").c_str(), Follow::No));
  EXPECT_TRUE(Folder::open(WORKING_FOLDER, (folder.path() / "sub-link").c_str(), Follow::Yes));
  EXPECT_FALSE(Folder::open(WORKING_FOLDER, (folder.path() / "sub/file").c_str(), Follow::No)) << "not a folder";
}

TEST(File, ResolveGivesTheRealPath) {
  TempFolder folder;
  fs::create_directories(folder.path() / "a/b");
  fs::create_directory_symlink(folder.path() / "a", folder.path() / "l");
  EXPECT_EQ(resolve(folder.path() / "l/./b/../b"), folder.path() / "a/b");
  EXPECT_FALSE(resolve(folder.path() / "missing"));
}

// ---- Private folders

std::uint32_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the creation mask for one test and puts the old one back.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

void make_with_mode(const fs::path& path, mode_t mode, Type type) {
  if (type == Type::Folder) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  } else {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    ASSERT_TRUE(fd.is_open()) << path;
  }
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// ---- Replacing a file whole

TEST(ReplaceAtomically, WritesANewFileOrReplacesTheOldWithTheModeAskedForWhateverTheMask) {
  Umask odd_mask(0277);
  TempFolder folder;
  const fs::path path = folder.path() / "entry";
  ASSERT_TRUE(replace_atomically(path, "first"));
  EXPECT_EQ(read_text(path), "first");
  EXPECT_EQ(mode_of(path), 0600u);

  ASSERT_TRUE(replace_atomically(path, "second, longer", 0750));
  EXPECT_EQ(read_text(path), "second, longer");
  EXPECT_EQ(mode_of(path), 0750u);
  ASSERT_TRUE(replace_atomically(path, ""));
  EXPECT_EQ(read_text(path), "");
  EXPECT_EQ(mode_of(path), 0600u);

  // A link at the path is replaced; what it pointed at stays.
  const fs::path target = folder.write("target", "pointed at");
  fs::create_symlink(target, folder.path() / "link");
  ASSERT_TRUE(replace_atomically(folder.path() / "link", "own"));
  EXPECT_EQ(status(folder.path() / "link", Follow::No)->type, Type::File);
  EXPECT_EQ(read_text(target), "pointed at");
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"entry", "link", "target"}));
}

TEST(ReplaceAtomically, AFailureLeavesTheOldFileAndNothingBeside) {
  TempFolder folder;
  const fs::path path = folder.write("entry", "old");

  auto no_folder = replace_atomically(folder.path() / "missing" / "entry", "new");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().step, ReplaceStep::Create);
  EXPECT_EQ(no_folder.error().error.value(), ENOENT);
  EXPECT_EQ(replace_atomically(folder.path().string() + "/", "new").error().error.value(), EISDIR);

  // A file size limit makes the write itself fail part way.
  {
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto cut = replace_atomically(path, "longer than four bytes");
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().step, ReplaceStep::Write);
    EXPECT_EQ(cut.error().error.value(), EFBIG);
  }
  // A folder in the way makes the rename fail.
  fs::create_directories(folder.path() / "folder" / "inside");
  auto over_folder = replace_atomically(folder.path() / "folder", "new");
  ASSERT_FALSE(over_folder);
  EXPECT_EQ(over_folder.error().step, ReplaceStep::Rename);

  EXPECT_EQ(read_text(path), "old");
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"entry", "folder"}));
}

TEST(PrivateFolder, NewFoldersAndTheirMissingParentsAreTheUsersAlone) {
  Umask open_mask(022);
  TempFolder folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  const fs::path made = folder.path() / "share" / "com.quorvane.desktop";
  ASSERT_TRUE(make_private_folder(made));
  EXPECT_EQ(mode_of(made), 0700u);
  EXPECT_EQ(mode_of(made.parent_path()), 0700u);
  EXPECT_EQ(mode_of(folder.path()), 0755u) << "a parent that was there is not the program's";

  // A mask that takes the owner's own bits does not make the folder unusable.
  Umask odd_mask(0277);
  ASSERT_TRUE(make_private_folder(folder.path() / "odd"));
  EXPECT_EQ(mode_of(folder.path() / "odd"), 0700u);
}

TEST(PrivateFolder, AFolderThatWasThereLosesWhatOthersHad) {
  struct Case {
    std::uint32_t before;
    std::uint32_t after;
  } cases[] = {{0755, 0700}, {0777, 0700}, {0711, 0700}, {0700, 0700}, {0500, 0500}, {02775, 02700}};
  TempFolder folder;
  for (const Case& c : cases) {
    const fs::path path = folder.path() / std::to_string(c.before);
    make_with_mode(path, c.before, Type::Folder);
    ASSERT_TRUE(make_private_folder(path)) << std::oct << c.before;
    EXPECT_EQ(mode_of(path), c.after) << std::oct << c.before;
  }
  // A link the user put in its place is followed.
  make_with_mode(folder.path() / "target", 0755, Type::Folder);
  fs::create_directory_symlink(folder.path() / "target", folder.path() / "link");
  ASSERT_TRUE(make_private_folder(folder.path() / "link"));
  EXPECT_EQ(mode_of(folder.path() / "target"), 0700u);
}

TEST(PrivateFolder, SomethingElseInTheWayFails) {
  TempFolder folder;
  const fs::path file = folder.write("file", "x");
  EXPECT_EQ(make_private_folder(file).error().value(), ENOTDIR);
  EXPECT_EQ(make_private_folder(file / "below").error().value(), ENOTDIR);
  EXPECT_EQ(make_private_folder("").error().value(), ENOENT);
  EXPECT_EQ(mode_of(file) & 077, 044u) << "the file in the way is left alone";
}

TEST(PrivateFolder, EverythingBelowLosesWhatOthersHadButLinksAreLeftAlone) {
  TempFolder folder;
  const fs::path top = folder.path() / "data";
  const fs::path outside = folder.path() / "outside";
  make_with_mode(top, 0700, Type::Folder);
  make_with_mode(outside, 0755, Type::Folder);
  make_with_mode(outside / "shared.txt", 0644, Type::File);
  struct Entry {
    const char* name;
    Type type;
    std::uint32_t before;
    std::uint32_t after;
  } entries[] = {
      {"tracker.db", Type::File, 0644, 0600},
      {"runnable", Type::File, 0755, 0700},
      {"already", Type::File, 0600, 0600},
      {"webview", Type::Folder, 0755, 0700},
      {"webview/storage", Type::Folder, 0777, 0700},
      {"webview/storage/local.sqlite", Type::File, 0666, 0600},
      {"webview/storage/sealed", Type::Folder, 0555, 0500},
  };
  for (const Entry& e : entries) make_with_mode(top / e.name, e.before, e.type);
  ASSERT_EQ(::mkfifo((top / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((top / "fifo").c_str(), 0644), 0);
  fs::create_symlink(outside / "shared.txt", top / "file-link");
  fs::create_directory_symlink(outside, top / "folder-link");

  ASSERT_TRUE(make_private_below(top));
  for (const Entry& e : entries) EXPECT_EQ(mode_of(top / e.name), e.after) << e.name;
  EXPECT_EQ(mode_of(top / "fifo"), 0600u);
  EXPECT_EQ(mode_of(outside), 0755u) << "a link was followed";
  EXPECT_EQ(mode_of(outside / "shared.txt"), 0644u) << "a link was followed";
  // The sealed folder is the owner's to open up again.
  ASSERT_EQ(::chmod((top / "webview/storage/sealed").c_str(), 0700), 0);
}

TEST(PrivateFolder, NewFilesAreTheUsersAloneOnceAsked) {
  Umask open_mask(022);
  TempFolder folder;
  keep_new_files_private();
  EXPECT_EQ(started_umask(), std::optional<std::uint32_t>(022u));
  // What a library with modes of its own makes.
  {
    Fd fd(::open((folder.path() / "web.sqlite").c_str(), O_WRONLY | O_CREAT, 0644));
    ASSERT_TRUE(fd.is_open());
  }
  ASSERT_EQ(::mkdir((folder.path() / "cache").c_str(), 0755), 0);
  EXPECT_EQ(mode_of(folder.path() / "web.sqlite"), 0600u);
  EXPECT_EQ(mode_of(folder.path() / "cache"), 0700u);
  // Asking again keeps the mask the process began with.
  keep_new_files_private();
  EXPECT_EQ(started_umask(), std::optional<std::uint32_t>(022u));
}

}  // namespace
}  // namespace tracker_core::file
