#include "tracker-core/sites.h"

#include <gtest/gtest.h>

#include <string>

namespace tracker_core::sites {
namespace {

TEST(LooksLikeAddress, Cases) {
  struct Case {
    std::string text;
    bool expected;
  } cases[] = {
      {"a.b", true},
      {"a.b:8080/x?y", true},
      {"HTTP://A.B", true},
      {"https://a.b/x#y", true},
      {"  a.b\t", true},
      {"b\xC3\xBC" "cher.de", true},
      {"under_score.a-b.c", true},
      {"localhost", false},
      {"ftp://a.b", false},
      {"://a.b", false},
      {"a.b/?u=http://c.d", false},
      {"a..b", false},
      {".a.b", false},
      {"a.b:", false},
      {"a.b:80x", false},
      {"user@a.b", false},
      {"https://user@a.b", false},
      {"a.b/x y", false},
      {"a.b/x\xC2\xA0y", false},
      {"a.b/\x7fx", false},
      {"a.b/\xC2\x85x", false},
      {"a\\b.c", false},
      {"a.b:80:90", false},
      {"", false},
      {"   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_address(c.text), c.expected) << c.text;
}

TEST(LooksLikeAddress, LengthLimitAfterTrimming) {
  const std::string host = "a.b/";
  std::string longest = host + std::string(2048 - host.size(), 'x');
  EXPECT_TRUE(looks_like_address(longest));
  EXPECT_TRUE(looks_like_address("  " + longest + "  "));
  EXPECT_FALSE(looks_like_address(longest + "x"));
}

struct SiteCase {
  std::string text;
  std::optional<std::string> site;
};

void check(const SiteCase& c) { EXPECT_EQ(site_from_address(c.text), c.site) << c.text; }

TEST(SiteFromAddress, HostsAndWww) {
  const SiteCase cases[] = {
      {"HTTPS://WWW.A.B/x", "a.b"},
      {"a.b", "a.b"},
      {"http://Example.COM/path?q#f", "example.com"},
      {"www.b", std::nullopt},
      {"www.www.a.b", "www.a.b"},
      {"wwwa.b", "wwwa.b"},
      {"-a-.b", "-a-.b"},
      {"ab--cd.b", "ab--cd.b"},
      {"under_score.com", "under_score.com"},
      {"  a.b/x  ", "a.b"},
      {"localhost", std::nullopt},
      {"ftp://a.b", std::nullopt},
  };
  for (const auto& c : cases) check(c);
}

TEST(SiteFromAddress, InternationalNames) {
  const SiteCase cases[] = {
      {"https://b\xC3\xBC" "cher.example/x", "xn--bcher-kva.example"},
      {"www.B\xC3\x9C" "CHER.de", "xn--bcher-kva.de"},
      {"fa\xC3\x9F.de", "xn--fa-hia.de"},  // nontransitional: the sharp s is kept
      {"\xE4\xBE\x8B\xE3\x81\x88.jp", "xn--r8jz45g.jp"},
      {"\xEF\xBD\x85\xEF\xBD\x98.com", "ex.com"},  // full-width letters map to ASCII
      {"XN--BCHER-KVA.de", "xn--bcher-kva.de"},
      {"-\xC3\xBC-.de", "xn-----xka.de"},      // hyphens at the ends are allowed
      {"ab--\xC3\xBC.de", "xn--ab---3ra.de"},  // and in the third and fourth place
      {"xn--a.com", std::nullopt},             // invalid Punycode
      {"\xD7\x90" "a.com", std::nullopt},      // a right-to-left label with a Latin letter
      {"a\xEF\xBF\xBD.com", std::nullopt},     // U+FFFD is disallowed
  };
  for (const auto& c : cases) check(c);
}

TEST(SiteFromAddress, Ipv4Forms) {
  const SiteCase cases[] = {
      {"10.0.0.1:8000", "10.0.0.1"},
      {"http://192.168.0.1/admin", "192.168.0.1"},
      {"0x7f.1", "127.0.0.1"},
      {"0X7F.0.0.1", "127.0.0.1"},
      {"0177.0.0.1", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
      {"192.168.257", "192.168.1.1"},
      {"1.16777215", "1.255.255.255"},
      {"0x.0x.0x.0x", "0.0.0.0"},
      {"00.000.0.0", "0.0.0.0"},
      {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1", "127.0.0.1"},  // full-width digits
      {"1.16777216", std::nullopt},                                  // last part past its room
      {"256.0.0.1", std::nullopt},                                   // an early part above 255
      {"1.2.3.4.5", std::nullopt},                                   // five parts
      {"1.2.3.09", std::nullopt},                                    // 9 is no octal digit
      {"1.2.3.99999999999999999999999", std::nullopt},  // far out of range, no overflow
      {"a.1", std::nullopt},                            // ends in a number, so it must be IPv4
      {"a.0x", std::nullopt},
      {"www.10.0.0.1", std::nullopt},
      {"1.2.3.a", "1.2.3.a"},        // does not end in a number: a domain
      {"1.2.3.0x1g", "1.2.3.0x1g"},  // nor does a last part that is no hexadecimal number
  };
  for (const auto& c : cases) check(c);
}

TEST(SiteFromAddress, Ports) {
  const SiteCase cases[] = {
      {"a.b:8080/x?y", "a.b"},
      {"https://a.b:443", "a.b"},
      {"a.b:65535", "a.b"},
      {"a.b:0000000000000080", "a.b"},
      {"a.b:65536", std::nullopt},
      {"http://a.b:99999999999999999999/", std::nullopt},
      {"a.b:0", "a.b"},
  };
  for (const auto& c : cases) check(c);
}

TEST(SiteFromAddress, LengthOfTheSite) {
  std::string label(63, 'a');
  std::string host = label + "." + label + "." + label + "." + std::string(61, 'a');  // 253 bytes
  ASSERT_EQ(host.size(), 253u);
  EXPECT_EQ(site_from_address(host), host);
  EXPECT_EQ(site_from_address("www." + host), host) << "the limit applies after www. is removed";
  EXPECT_EQ(site_from_address(host + "a"), std::nullopt);
}

}  // namespace
}  // namespace tracker_core::sites
