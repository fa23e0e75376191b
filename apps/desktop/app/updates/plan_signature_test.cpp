// The signed details of an offer and the minisign signature of a package.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "apps/desktop/app/updates/plan.h"
#include "apps/desktop/app/updates/testing/minisign.h"
#include "tracker-core/testing/temp_folder.h"

namespace quorvane_lib::updates::plan {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;
using testing::base64;
using ::testing::HasSubstr;
using testing::MinisignKey;
using testing::non_canonical;
using ::testing::Optional;
using testing::Prehash;
using ::testing::StartsWith;

// A signature text whose third line is the trusted comment given; the other
// lines play no part in reading the signed details.
std::string with_comment(std::string_view comment) {
  return base64("untrusted comment: signature from minisign secret key\nRUQxyz\ntrusted comment: " +
                std::string(comment) + "\nglobal\n");
}

// A text whose Base64 ends in padding, so that its last character has unused
// bits to set.
std::string padded_base64(std::string text) {
  while (text.size() % 3 == 0) text += "\n";
  return base64(text);
}

TEST(SignedVersion, TheTrustedCommentMustNameTheOfferedVersion) {
  struct Case {
    std::string_view comment, offered;
    std::optional<std::string> problem;
  } cases[] = {
      {"timestamp:1\tfile:app_2.3.4_arm64.tar.gz", "2.3.4", std::nullopt},
      {"timestamp:1\tfile:app_2.3.4_arm64.tar.gz", "2.3.5", "it is signed as the file app_2.3.4_arm64.tar.gz"},
      {"version:2.3.4", "2.3.4", std::nullopt},
      {"version:2.3.4\tfile:app.tar.gz", "2.3.4", std::nullopt},
      {"version:2.3.4", "2.3.5", "it is signed as version 2.3.4"},
      {"version:2.3.4\tfile:app_2.3.3_arm64.tar.gz", "2.3.4", "it is signed as the file app_2.3.3_arm64.tar.gz"},
      {"version:2.3.4\tfile:app-2.3.3.tar.gz", "2.3.4", std::nullopt},
      {"timestamp:1", "2.3.4", "its signature doesn't say which version it is"},
      {"", "2.3.4", "its signature doesn't say which version it is"},
      {"file:app.tar.gz", "2.3.4", "its signature doesn't say which version it is"},
      // Only the first field of a kind counts, and its value is not trimmed.
      {"version:2.3.4\tversion:9.9.9", "2.3.4", std::nullopt},
      {"version: 2.3.4", "2.3.4", "it is signed as version  2.3.4"},
      {"file:app_2.3.4_arm64.tar.gz\tfile:app_9.9.9.tar.gz", "2.3.4", std::nullopt},
      // Any version-like piece that is the offered one will do.
      {"file:app_1.0.0_2.3.4_arm64.tar.gz", "2.3.4", std::nullopt},
      // Pieces that only look close to a version name none.
      {"file:app_2.3_v2.3.4_2.3.4.5.tar", "2.3.4", "its signature doesn't say which version it is"},
      // A version with a suffix is never one of the file's pieces.
      {"version:2.3.4-beta\tfile:app_2.3.4_x.tgz", "2.3.4-beta", "it is signed as the file app_2.3.4_x.tgz"},
      {"version:2.3.4-beta", "2.3.4-beta", std::nullopt},
      // The field names are case-sensitive.
      {"Version:2.3.4", "2.3.4", "its signature doesn't say which version it is"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(signed_version_problem(with_comment(c.comment), c.offered), c.problem) << c.comment;
}

TEST(SignedVersion, ReadsTheSignatureTextStrictly) {
  const std::string good = with_comment("version:2.3.4");
  struct Case {
    std::string signature;
    std::optional<std::string> problem;
  } cases[] = {
      {"  " + good + "\n", std::nullopt},
      {"\t" + good + "\r\n", std::nullopt},
      {base64("u\r\ns\r\ntrusted comment: version:2.3.4\r\ng\r\n"), std::nullopt},
      {base64("u\ns\ntrusted comment: version:2.3.4"), std::nullopt},  // no line break at the end
      {base64("u\ns\ntrusted comment: version:2.3.4\r"), "it is signed as version 2.3.4\r"},
      {base64("u\ns\nTrusted comment: version:2.3.4\n"), "its signature has no signed details"},
      {base64("u\ns\ntrusted comment:version:2.3.4\n"), "its signature has no signed details"},
      {base64("u\ntrusted comment: version:2.3.4\n"), "its signature has no signed details"},
      {base64("u\ns\n"), "its signature has no signed details"},
      {"", "its signature has no signed details"},
      {"not base64!", "its signature can't be read"},
      {good.substr(0, good.size() - 1), "its signature can't be read"},  // padding cut
      {non_canonical(padded_base64("u\ns\ntrusted comment: version:2.3.4\n")), "its signature can't be read"},
      {good.substr(0, 8) + " " + good.substr(8), "its signature can't be read"},
      {base64("u\ns\ntrusted comment: version:2.3.4\xff\n"), "its signature can't be read"},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(signed_version_problem(c.signature, "2.3.4"), c.problem) << c.signature;
}

TEST(Verified, BothAlgorithmsVerify) {
  const MinisignKey key;
  const std::string package = "the package\0with any bytes\xff"s;
  for (const Prehash prehash : {Prehash::Yes, Prehash::No}) {
    EXPECT_EQ(
        verified(package, key.signature(package, "timestamp:1\tfile:app_2.3.4.tar.gz", prehash), key.update_key()),
        std::nullopt);
    // White space around either text, as configuration files and offers carry it.
    EXPECT_EQ(
        verified(package, " " + key.signature(package, "version:2.3.4", prehash) + "\n", "\n" + key.update_key() + " "),
        std::nullopt);
  }
  EXPECT_EQ(verified("", key.signature("", "version:1.0.0"), key.update_key()), std::nullopt);
}

TEST(Verified, RefusesAnythingAltered) {
  const MinisignKey key;
  const std::string package = "the package";
  MinisignKey same_id;  // another key pair claiming the update key's id
  same_id.set_id(key.id());
  MinisignKey other_id = key;
  auto id = key.id();
  id[0] ^= 1;
  other_id.set_id(id);

  const auto tampered_comment = [&](Prehash prehash) {
    std::string text = key.signature_text(package, "version:2.3.4", prehash);
    text.replace(text.find("version:2.3.4"), 13, "version:2.3.5");
    return base64(text);
  };
  // The signature file with the bytes of its signature line changed.
  const auto edited_signature_line = [&](auto edit) {
    std::string text = key.signature_text(package, "version:2.3.4");
    const std::size_t start = text.find('\n') + 1;
    const std::size_t end = text.find('\n', start);
    std::string raw(74, '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), text.data() + start, end - start,
                      nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    edit(raw);
    text.replace(start, end - start, base64(raw));
    return base64(text);
  };

  struct Case {
    const char* what;
    std::string bytes, signature, key;
    std::string problem;  // how it starts
  } cases[] = {
      {"a tampered byte", "the packagE", key.signature(package, "version:2.3.4"), key.update_key(),
       "its signature is wrong (the package doesn't match its signature)"},
      {"a tampered byte, first algorithm", "the packagE", key.signature(package, "version:2.3.4", Prehash::No),
       key.update_key(), "its signature is wrong (the package doesn't match its signature)"},
      {"a byte more", package + "\n", key.signature(package, "version:2.3.4"), key.update_key(),
       "its signature is wrong (the package doesn't match its signature)"},
      {"a tampered signature byte", package, edited_signature_line([](std::string& raw) { raw.back() ^= 0x01; }),
       key.update_key(), "its signature is wrong (the package doesn't match its signature)"},
      {"a wrong key id", package, other_id.signature(package, "version:2.3.4"), key.update_key(),
       "its signature is wrong (it was made with key "},
      {"another key under the same id", package, same_id.signature(package, "version:2.3.4"), key.update_key(),
       "its signature is wrong (the package doesn't match its signature)"},
      {"an edited trusted comment", package, tampered_comment(Prehash::Yes), key.update_key(),
       "its signature is wrong (the trusted comment doesn't match its signature)"},
      {"an edited trusted comment, first algorithm", package, tampered_comment(Prehash::No), key.update_key(),
       "its signature is wrong (the trusted comment doesn't match its signature)"},
      {"an unreadable signature", package, "x", key.update_key(), "its signature can't be read"},
      {"a signature without its global line", package,
       [&] {
         const std::string text = key.signature_text(package, "version:2.3.4");
         return base64(text.substr(0, text.rfind('\n', text.size() - 2) + 1));
       }(),
       key.update_key(), "its signature can't be read"},
      {"an unknown algorithm", package, edited_signature_line([](std::string& raw) { raw[1] = 'X'; }), key.update_key(),
       "its signature can't be read"},
      {"an unreadable key", package, key.signature(package, "version:2.3.4"), base64("untrusted comment: x\n"),
       "the app's update key can't be read"},
      {"a signature given as the key", package, key.signature(package, "version:2.3.4"),
       key.signature(package, "version:2.3.4"), "the app's update key can't be read"},
  };
  for (const auto& c : cases) {
    const auto problem = verified(c.bytes, c.signature, c.key);
    ASSERT_TRUE(problem) << c.what;
    EXPECT_THAT(*problem, StartsWith(c.problem)) << c.what;
  }
}

TEST(Verified, RefusesNonCanonicalBase64) {
  const MinisignKey key;
  const std::string package = "the package";
  const std::string signature = padded_base64(key.signature_text(package, "version:2.3.4"));
  const std::string update_key = padded_base64(key.public_text());
  ASSERT_EQ(verified(package, signature, update_key), std::nullopt);

  EXPECT_EQ(verified(package, non_canonical(signature), update_key), "its signature can't be read");
  EXPECT_EQ(signed_version_problem(non_canonical(signature), "2.3.4"), "its signature can't be read");
  EXPECT_EQ(verified(package, signature, non_canonical(update_key)), "the app's update key can't be read");

  // Inside the files too: the global signature line ends in "==".
  std::string text = key.signature_text(package, "version:2.3.4");
  const std::size_t last = text.rfind("==\n") - 1;
  text[last] = non_canonical(std::string(1, text[last]) + "==")[0];
  EXPECT_EQ(verified(package, base64(text), update_key), "its signature can't be read");
}

TEST(Verified, RefusesAPackagePastTheBoundBeforeReadingIt) {
  const MinisignKey key;
  const std::size_t size = MAX_PACKAGE_BYTES + 1;
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(data, MAP_FAILED);
  const std::string_view huge(static_cast<const char*>(data), size);
  const auto problem = verified(huge, key.signature("x", "version:2.3.4"), key.update_key());
  ::munmap(data, size);
  EXPECT_THAT(problem, Optional(HasSubstr("larger than")));
}

// Debian's minisign, where installed, agrees with the verifier both ways.
class MinisignTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/minisign")) GTEST_SKIP() << "minisign is not installed";
  }
  // Runs minisign with its home in the test folder; true on success.
  bool run(const std::string& arguments) const {
    const std::string command = "cd '" + tmp_.path().string() + "' && HOME='" + tmp_.path().string() +
                                "' /usr/bin/minisign " + arguments + " </dev/null >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(tmp_.path() / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  tracker_core::testing::TempFolder tmp_;
};

TEST_F(MinisignTool, ItsSignaturesVerifyHere) {
  ASSERT_TRUE(run("-G -W -p key.pub -s key.sec"));
  const std::string package = "the package\n";
  tmp_.write("app_2.3.4_arm64.tar.gz", package);
  ASSERT_TRUE(run("-S -s key.sec -m app_2.3.4_arm64.tar.gz -x prehashed.sig -t 'version:2.3.4'"));
  ASSERT_TRUE(run("-S -l -s key.sec -m app_2.3.4_arm64.tar.gz -x legacy.sig"));
  const std::string key = base64(read("key.pub"));
  for (const char* name : {"prehashed.sig", "legacy.sig"}) {
    const std::string signature = base64(read(name));
    EXPECT_EQ(verified(package, signature, key), std::nullopt) << name;
    EXPECT_EQ(signed_version_problem(signature, "2.3.4"), std::nullopt) << name;
    EXPECT_THAT(verified(package + "!", signature, key), Optional(StartsWith("its signature is wrong"))) << name;
  }
}

TEST_F(MinisignTool, ItAcceptsTheSignaturesMadeHere) {
  const MinisignKey key;
  const std::string package = "the package\n";
  tmp_.write("package", package);
  tmp_.write("key.pub", key.public_text());
  tmp_.write("prehashed.sig", key.signature_text(package, "version:2.3.4"));
  tmp_.write("legacy.sig", key.signature_text(package, "version:2.3.4", Prehash::No));
  EXPECT_TRUE(run("-V -p key.pub -m package -x prehashed.sig"));
  EXPECT_TRUE(run("-V -p key.pub -m package -x legacy.sig"));
  tmp_.write("package", "the packagE\n");
  EXPECT_FALSE(run("-V -p key.pub -m package -x prehashed.sig"));
}

}  // namespace
}  // namespace quorvane_lib::updates::plan
