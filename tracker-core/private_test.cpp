#include "tracker-core/private.h"

#include <gtest/gtest.h>

#include "tracker-core/json.h"

namespace tracker_core {
namespace {

TEST(PrivateNames, Apps) {
  const PrivateNames p{.apps = {"mail app", "b\xC3\xB6rse"}, .sites = {}};
  struct Case {
    const char* name;
    bool expected;
  } cases[] = {
      {"Mail App", true},       {"  MAIL APP\t", true},  {"Mail App Beta", true}, {"Mail Apps", false},
      {"Mail", false},          {"Mail App\tX", false},  {"B\xC3\x96RSE", true},  // full lower-casing
      {"My Mail App", false},
  };
  for (const auto& c : cases) EXPECT_EQ(p.app_is_private(c.name), c.expected) << c.name;
  EXPECT_FALSE((PrivateNames{.apps = {"Mail"}, .sites = {}}.app_is_private("Mail"))) << "entries are not lower-cased";
}

TEST(PrivateNames, Sites) {
  const PrivateNames p{.apps = {}, .sites = {"a.bc"}};
  EXPECT_TRUE(p.site_is_private("a.bc"));
  EXPECT_TRUE(p.site_is_private(" X.A.BC "));
  EXPECT_TRUE(p.site_is_private("y.x.a.bc"));
  EXPECT_FALSE(p.site_is_private("xa.bc"));
  EXPECT_FALSE(p.site_is_private("a.bc.d"));
  EXPECT_FALSE(p.site_is_private("bc"));
  EXPECT_FALSE((PrivateNames{.apps = {}, .sites = {"A.bc"}}.site_is_private("a.bc")));
  EXPECT_FALSE((PrivateNames{.apps = {}, .sites = {"A.bc"}}.site_is_private("A.bc")));
}

TEST(PrivateNames, Titles) {
  struct Case {
    std::vector<std::string> apps;
    const char* title;
    bool expected;
  } cases[] = {
      {{"q3 report"}, "Q3-Report.xlsx \xE2\x80\x93 Editor", true},
      {{"q3 report"}, "Q3 Reports", false},
      {{"q3 report"}, "Report Q3", false},
      {{"report"}, "report", true},
      {{"xlsx editor"}, "Q3-Report.xlsx \xE2\x80\x93 Editor", true},  // the dash is no word
      {{"q3  report"}, "q3  report", false},                            // two spaces: an empty piece
      {{" report"}, "report", false},
      {{"report "}, "report", false},
      {{""}, "anything", false},
      {{"a b c"}, "a b", false},  // more pieces than words
      {{"zzz", "caf\xC3\xA9"}, "CAF\xC3\x89 \xE2\x80\x94 menu", true},
      {{"\xD0\xBF\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0"}, "\xD0\x9F\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0: inbox", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((PrivateNames{.apps = c.apps, .sites = {}}.title_is_private(c.title)), c.expected) << c.title;
  }
}

TEST(PrivateNames, Json) {
  auto p = json::parse<PrivateNames>(R"({"sites":["a.b"],"other":1,"apps":["x","y z"]})");
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->apps, (std::vector<std::string>{"x", "y z"}));
  EXPECT_EQ(p->sites, (std::vector<std::string>{"a.b"}));
  json::Out out;
  to_json(out, *p);
  EXPECT_EQ(json::write(out), R"({"apps":["x","y z"],"sites":["a.b"]})");

  auto empty = json::parse<PrivateNames>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, PrivateNames{});
  json::Out empty_out;
  to_json(empty_out, *empty);
  EXPECT_EQ(json::write(empty_out), R"({"apps":[],"sites":[]})");

  for (const char* bad : {R"({"apps":["x"],"apps":[]})", R"({"apps":["x",1]})", R"({"sites":"a.b"})", R"([])",
                          R"({"sites":[null]})"}) {
    EXPECT_FALSE(json::parse<PrivateNames>(bad)) << bad;
  }
}

}  // namespace
}  // namespace tracker_core
