#include "apps/desktop/app/updates/plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tracker-core/json.h"
#include "tracker-core/testing/temp_folder.h"

namespace quorvane_lib::updates::plan {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using tracker_core::testing::names_in;
using tracker_core::testing::TempFolder;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

TEST(Numbers, ReadsThreeNumbersAndNothingElse) {
  struct Case {
    std::string_view version;
    std::optional<Numbers> numbers;
  } cases[] = {
      {"1.2.3", Numbers{1, 2, 3}},
      {"1.2.3-beta.4", Numbers{1, 2, 3}},
      {"1.2.3+build", Numbers{1, 2, 3}},
      {"1.2.3-rc.1+build.5", Numbers{1, 2, 3}},
      {"01.002.0003", Numbers{1, 2, 3}},
      {"0.0.0", Numbers{0, 0, 0}},
      {"18446744073709551615.0.18446744073709551615", Numbers{U64_MAX, 0, U64_MAX}},
      {"000000000000000000000018446744073709551615.1.1", Numbers{U64_MAX, 1, 1}},
      {"18446744073709551616.0.0", std::nullopt},  // one past 64 bits
      {"1.99999999999999999999999.0", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"1..3", std::nullopt},
      {"", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"1.2.+3", std::nullopt},  // the suffix starts at the "+": "1.2." is left
      {"-1.2.3", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.\xef\xbc\x92.3", std::nullopt},  // a full-width digit
  };
  for (const auto& c : cases) EXPECT_EQ(numbers(c.version), c.numbers) << c.version;
}

TEST(Numbers, CompareComponentByComponent) {
  EXPECT_GT(*numbers("10.0.0"), *numbers("9.99.99"));
  EXPECT_GT(*numbers("1.2.10"), *numbers("1.2.9"));
  EXPECT_GT(*numbers("1.3.0"), *numbers("1.2.99"));
  EXPECT_EQ(*numbers("2.3.4-rc1"), *numbers("2.3.4"));
  EXPECT_EQ(*numbers("2.03.4"), *numbers("2.3.04"));
  EXPECT_GT(*numbers("18446744073709551615.0.0"), *numbers("18446744073709551614.99.99"));
}

TEST(FileName, KeepsOnlyLettersDigitsAndVersionMarks) {
  struct Case {
    std::string_view version, file_name;
  } cases[] = {
      {"2.3.4-beta+7", "2.3.4-beta+7"},
      {"2.3.4 beta/x", "2.3.4betax"},
      {"../../etc/passwd", "....etcpasswd"},
      {"1.0\\2\0.3"sv, "1.02.3"},
      {"\xc3\xa9\xe2\x82\xac", ""},  // é€
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name(c.version), c.file_name) << c.version;
  EXPECT_EQ(kept_file_name("2.3.4"), "Quorvane-2.3.4.update");
  EXPECT_EQ(kept_file_name("/ "), "Quorvane-.update");
}

TEST(KeptRecord, WritesCompactlyAndReadsBack) {
  const Kept kept{.version = "2.3.4", .signature = "c2ln\"", .file = "Quorvane-2.3.4.update", .since_ms = -5};
  const std::string text = tracker_core::json::write(json::Out(kept));
  EXPECT_EQ(text, R"({"version":"2.3.4","signature":"c2ln\"","file":"Quorvane-2.3.4.update","sinceMs":-5})");
  EXPECT_EQ(json::parse<Kept>(text).value(), kept);

  const Attempt attempt{.from = "1.0.0", .to = "1.1.0", .count = 4294967295u, .last_ms = 9223372036854775807};
  const std::string attempt_text = tracker_core::json::write(json::Out(attempt));
  EXPECT_EQ(attempt_text, R"({"from":"1.0.0","to":"1.1.0","count":4294967295,"lastMs":9223372036854775807})");
  EXPECT_EQ(json::parse<Attempt>(attempt_text).value(), attempt);
}

TEST(KeptRecord, AnyFaultMakesTheWholeRecordUnreadable) {
  struct Case {
    std::string_view text;
    bool reads;
  } kept_cases[] = {
      {R"({"version":"2","signature":"s","file":"f","sinceMs":1})", true},
      {R"({"sinceMs":1,"file":"f","signature":"s","version":"2","extra":[1,{"x":null}]})", true},
      {R"({"version":"2","signature":"s","sinceMs":1})", false},  // no "file"
      {R"({"version":"2","signature":"s","file":"f","sinceMs":1,"file":"f"})", false},
      {R"({"version":2,"signature":"s","file":"f","sinceMs":1})", false},
      {R"({"version":"2","signature":"s","file":null,"sinceMs":1})", false},
      {R"({"version":"2","signature":"s","file":"f","sinceMs":1.5})", false},
      {R"({"version":"2","signature":"s","file":"f","sinceMs":9223372036854775808})", false},
      {R"({"version":"2","signature":"s","file":"f","sinceMs":"1"})", false},
      {R"(["2","s","f",1])", false},
      {"", false},
  };
  for (const auto& c : kept_cases) EXPECT_EQ(json::parse<Kept>(c.text).has_value(), c.reads) << c.text;

  const Case attempt_cases[] = {
      {R"({"from":"1","to":"2","count":4294967295,"lastMs":-9223372036854775808})", true},
      {R"({"from":"1","to":"2","count":4294967296,"lastMs":0})", false},
      {R"({"from":"1","to":"2","count":-1,"lastMs":0})", false},
      {R"({"from":"1","to":"2","count":1,"lastMs":-9223372036854775809})", false},
      {R"({"from":"1","to":"2","lastMs":0})", false},
  };
  for (const auto& c : attempt_cases) EXPECT_EQ(json::parse<Attempt>(c.text).has_value(), c.reads) << c.text;
}

TEST(AttemptNext, CountsLaunchesOfTheSamePairInARow) {
  const Attempt three{.from = "1.0.0", .to = "1.1.0", .count = 3, .last_ms = 10};
  struct Case {
    std::optional<Attempt> previous;
    std::string_view from, to;
    std::uint32_t count;
  } cases[] = {
      {std::nullopt, "1.0.0", "1.1.0", 1},
      {three, "1.0.0", "1.1.0", 4},
      {three, "0.9.0", "1.1.0", 1},
      {three, "1.0.0", "1.2.0", 1},
      {three, "1.0.0 ", "1.1.0", 1},  // compared exactly
      {Attempt{.from = "1.0.0", .to = "1.1.0", .count = 4294967295u, .last_ms = 0}, "1.0.0", "1.1.0", 4294967295u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Attempt::next(c.previous, c.from, c.to, 77),
              (Attempt{.from = std::string(c.from), .to = std::string(c.to), .count = c.count, .last_ms = 77}))
        << c.from << " -> " << c.to;
  }
}

std::string content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t mode(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A readable region of zeros that takes no memory until written: a package
// past the size bound without holding one.
class ZeroRegion {
 public:
  explicit ZeroRegion(std::size_t size) : size_(size) {
    data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (data_ == MAP_FAILED) ADD_FAILURE() << "mmap failed";
  }
  ~ZeroRegion() {
    if (data_ != MAP_FAILED) ::munmap(data_, size_);
  }
  ZeroRegion(const ZeroRegion&) = delete;
  ZeroRegion& operator=(const ZeroRegion&) = delete;
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  std::size_t size_;
  void* data_;
};

TEST(KeptFile, WriteMakesAPrivateFolderAndFileWhateverTheMask) {
  TempFolder tmp;
  const fs::path folder = tmp.path() / "cache" / "app" / "updates";
  const mode_t old_mask = ::umask(0);
  const auto written = write(folder, "2.3.4", "package");
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, folder / "Quorvane-2.3.4.update");
  EXPECT_EQ(content(*written), "package");
  EXPECT_EQ(mode(*written), 0600u);
  EXPECT_EQ(mode(folder), 0700u);
  EXPECT_EQ(mode(folder.parent_path()), 0700u);
  EXPECT_THAT(names_in(folder), ElementsAre("Quorvane-2.3.4.update"));
}

TEST(KeptFile, WriteReplacesTheSameVersionAndTidiesTheRest) {
  TempFolder tmp;
  const fs::path folder = tmp.path() / "updates";
  tmp.write("updates/Quorvane-2.3.4.update", "old package of the same version");
  tmp.write("updates/Quorvane-2.3.3.update", "older");
  tmp.write("updates/Quorvane-2.3.5.update.part", "cut short");
  tmp.write("updates/sub/inside", "kept");
  fs::create_symlink(tmp.path() / "elsewhere", folder / "link");

  const auto written = write(folder, "2.3.4", "new");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(content(*written), "new");
  EXPECT_THAT(names_in(folder), UnorderedElementsAre("Quorvane-2.3.4.update", "sub", "link"));
  EXPECT_EQ(content(folder / "sub" / "inside"), "kept");
}

TEST(KeptFile, WriteReportsTheSystemsError) {
  TempFolder tmp;
  tmp.write("updates", "a file where the folder should be");
  const auto under_file = write(tmp.path() / "updates", "2.3.4", "package");
  ASSERT_FALSE(under_file);
  EXPECT_THAT(under_file.error(), ::testing::HasSubstr("Not a directory"));

  // A folder by the kept file's name cannot be replaced: nothing written
  // stays beside it, and the kept file of another version is still there.
  tmp.write("other/Quorvane-2.3.3.update", "older");
  fs::create_directories(tmp.path() / "other" / "Quorvane-2.3.4.update" / "x");
  const auto over_folder = write(tmp.path() / "other", "2.3.4", "package");
  ASSERT_FALSE(over_folder);
  EXPECT_THAT(over_folder.error(), ::testing::HasSubstr("Is a directory"));
  EXPECT_THAT(names_in(tmp.path() / "other"), UnorderedElementsAre("Quorvane-2.3.3.update", "Quorvane-2.3.4.update"));
  EXPECT_EQ(content(tmp.path() / "other" / "Quorvane-2.3.3.update"), "older");
}

TEST(KeptFile, WriteRefusesAPackagePastTheBound) {
  TempFolder tmp;
  const ZeroRegion huge(MAX_PACKAGE_BYTES + 1);
  const auto written = write(tmp.path() / "updates", "2.3.4", huge.bytes());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "File too large");
  EXPECT_FALSE(fs::exists(tmp.path() / "updates"));
}

TEST(KeptFile, TidyRemovesOnlyRegularFiles) {
  TempFolder tmp;
  const fs::path folder = tmp.path() / "updates";
  tmp.write("updates/Quorvane-2.3.4.update", "keep me");
  tmp.write("updates/Quorvane-2.3.4.update.part", "x");
  tmp.write("updates/notes.txt", "x");
  tmp.write("updates/sub/Quorvane-1.0.0.update", "inside a sub-folder");
  tmp.write("target", "pointed at");
  fs::create_symlink(tmp.path() / "target", folder / "link");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);

  tidy(folder, "Quorvane-2.3.4.update");
  EXPECT_THAT(names_in(folder), UnorderedElementsAre("Quorvane-2.3.4.update", "sub", "link", "fifo"));
  EXPECT_EQ(content(tmp.path() / "target"), "pointed at");
  tidy(folder, std::nullopt);
  EXPECT_THAT(names_in(folder), UnorderedElementsAre("sub", "link", "fifo"));
  EXPECT_THAT(names_in(folder / "sub"), ElementsAre("Quorvane-1.0.0.update"));

  tidy(tmp.path() / "missing", std::nullopt);  // nothing to list: nothing happens
}

TEST(KeptFile, FoundOnlyWhenItIsANewerVersionsOwnFile) {
  const Kept newer{.version = "2.3.4", .signature = "s", .file = "Quorvane-2.3.4.update", .since_ms = 1};
  auto with = [&](auto change) {
    Kept k = newer;
    change(k);
    return std::optional<Kept>(k);
  };
  enum class Found : std::uint8_t { No, Yes };
  struct Case {
    const char* what;
    std::optional<Kept> kept;
    std::string_view running;
    Found found;
  } cases[] = {
      {"newer, its file present", newer, "2.3.3", Found::Yes},
      {"newer by its major number", newer, "1.99.99", Found::Yes},
      {"newer with a pre-release running", newer, "2.3.3-beta", Found::Yes},
      {"no record", std::nullopt, "2.3.3", Found::No},
      {"the running version", newer, "2.3.4", Found::No},
      {"the running version with a suffix", newer, "2.3.4+build", Found::No},
      {"older", newer, "2.4.0", Found::No},
      {"running version unreadable", newer, "dev", Found::No},
      {"kept version unreadable", with([](Kept& k) {
         k.version = "next";
         k.file = "Quorvane-next.update";
       }),
       "2.3.3", Found::No},
      {"file of another version", with([](Kept& k) { k.file = "Quorvane-2.3.5.update"; }), "2.3.3", Found::No},
      {"file with a folder", with([](Kept& k) { k.file = "../updates/Quorvane-2.3.4.update"; }), "2.3.3", Found::No},
      {"newer, its file missing", with([](Kept& k) {
         k.version = "2.3.6";
         k.file = "Quorvane-2.3.6.update";
       }),
       "2.3.3", Found::No},
  };
  for (const auto& c : cases) {
    TempFolder tmp;
    const fs::path folder = tmp.path() / "updates";
    tmp.write("updates/Quorvane-2.3.4.update", "package");
    tmp.write("updates/Quorvane-2.3.5.update", "another");
    tmp.write("updates/Quorvane-2.3.4.update.part", "left over");
    tmp.write("updates/sub/x", "x");

    const auto path = kept_file(folder, c.kept, c.running);
    if (c.found == Found::Yes) {
      EXPECT_EQ(path, folder / "Quorvane-2.3.4.update") << c.what;
      EXPECT_THAT(names_in(folder), UnorderedElementsAre("Quorvane-2.3.4.update", "sub")) << c.what;
    } else {
      EXPECT_EQ(path, std::nullopt) << c.what;
      EXPECT_THAT(names_in(folder), ElementsAre("sub")) << c.what;
    }
  }
}

TEST(KeptFile, ALinkToAFileCountsButNotAFolderOrAnOversizedFile) {
  const Kept kept{.version = "2.3.4", .signature = "s", .file = "Quorvane-2.3.4.update", .since_ms = 1};
  TempFolder tmp;
  const fs::path folder = tmp.path() / "updates";
  fs::create_directories(folder);
  const fs::path target = tmp.write("package", "bytes");
  fs::create_symlink(target, folder / kept.file);
  EXPECT_EQ(kept_file(folder, kept, "2.0.0"), folder / kept.file);
  EXPECT_TRUE(fs::is_symlink(folder / kept.file));

  fs::remove(folder / kept.file);
  fs::create_directories(folder / kept.file);
  EXPECT_EQ(kept_file(folder, kept, "2.0.0"), std::nullopt);
  fs::remove(folder / kept.file);

  // Sparse: past the bound without taking the disk space.
  { std::ofstream(folder / kept.file) << "x"; }
  fs::resize_file(folder / kept.file, MAX_PACKAGE_BYTES + 1);
  EXPECT_EQ(kept_file(folder, kept, "2.0.0"), std::nullopt);
  EXPECT_THAT(names_in(folder), IsEmpty());
}

}  // namespace
}  // namespace quorvane_lib::updates::plan
