#include "tracker-core/json.h"

#include <gtest/gtest.h>

namespace tracker_core::json {
namespace {

struct Sample {
  std::int64_t count = 7;
  std::uint32_t small = 0;
  std::string name;
  std::optional<std::string> note;
  bool flag = false;
  std::vector<std::int64_t> items;
  std::optional<std::vector<std::string>> tags;
};

bool read_json(Value v, Sample& out, std::string& err) {
  Reader r(v, {"count", "small", "name"});
  r.optional("count", out.count).optional("small", out.small).required("name", out.name);
  r.optional("note", out.note).optional("flag", out.flag).optional("items", out.items);
  r.optional("tags", out.tags);
  if (!r.ok()) err = r.error();
  return r.ok();
}

TEST(JsonReader, ReadsFieldsAndKeepsDefaults) {
  auto s = parse<Sample>(R"({"name":"a","small":3,"unknown":{"deep":[1,2,{"x":1.5}]},"unknown":1})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->count, 7);
  EXPECT_EQ(s->small, 3u);
  EXPECT_EQ(s->name, "a");
  EXPECT_FALSE(s->note);
}

TEST(JsonReader, PositionalForm) {
  auto s = parse<Sample>(R"([5, 2, "b"])");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->count, 5);
  EXPECT_EQ(s->small, 2u);
  EXPECT_EQ(s->name, "b");
  EXPECT_FALSE(parse<Sample>(R"([5, 2])")) << "a required key missing from the list";
}

TEST(JsonReader, NullableAndLists) {
  auto s = parse<Sample>(R"({"name":"a","note":null,"items":[1,-2],"tags":null})");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->note);
  EXPECT_EQ(s->items, (std::vector<std::int64_t>{1, -2}));
  EXPECT_FALSE(s->tags) << "a list that may be null says so with std::optional";
  s = parse<Sample>(R"({"name":"a","tags":["x"]})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->tags, (std::vector<std::string>{"x"}));
}

TEST(JsonReader, Rejections) {
  // The parser's own words after this vary with its version.
  const std::string invalid = "invalid JSON: ";
  struct Case {
    const char* text;
    std::string error;
  } cases[] = {
      {R"({"name":"a","name":"b"})", R"(key "name" given twice)"},
      {R"({"name":"a","count":1.5})", R"(key "count": not a whole number)"},
      {R"({"name":"a","count":1e3})", R"(key "count": not a whole number)"},
      {R"({"name":"a","count":1.0})", R"(key "count": not a whole number)"},
      {R"({"name":"a","small":-1})", R"(key "small": negative where none is allowed)"},
      {R"({"name":"a","small":4294967296})", R"(key "small": number out of range)"},
      {R"({"name":"a","count":9223372036854775808})", R"(key "count": number out of range)"},
      {R"({"name":"a","count":null})", R"(key "count": not a number)"},
      {R"({"name":"a","count":"1"})", R"(key "count": not a number)"},
      {R"({"name":"a","flag":1})", R"(key "flag": not true or false)"},
      {R"({"name":7})", R"(key "name": not a string)"},
      {R"({"count":1})", R"(missing key "name")"},
      {R"({"name":"a","items":[1,1.5]})", R"(key "items": item 1: not a whole number)"},
      {R"({"name":"a","items":null})", R"(key "items": not a list)"},
      {R"({"name":"a"} x)", invalid},
      {R"("name")", "not an object or list"},
      {"{\"name\":\"\xff\"}", invalid},
  };
  for (const auto& c : cases) {
    const auto s = parse<Sample>(c.text);
    ASSERT_FALSE(s) << c.text;
    if (c.error == invalid) EXPECT_TRUE(s.error().message.starts_with(invalid)) << s.error().message;
    else EXPECT_EQ(s.error().message, c.error) << c.text;
  }
}

TEST(JsonReader, AFailedListItemIsNamedByItsPlainId) {
  const std::string long_id(65, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {R"([{"name":"a"},{"id":"p-7","name":7}])", R"(item 1 (id "p-7"): key "name": not a string)"},
      {R"([{"id":7,"name":7}])", R"(item 0: key "name": not a string)"},
      // Only a short printable id goes into the text, which may reach a log.
      {R"([{"id":"two words","name":7}])", R"(item 0: key "name": not a string)"},
      {R"([{"id":"a\nb","name":7}])", R"(item 0: key "name": not a string)"},
      {R"([{"id":")" + long_id + R"(","name":7}])", R"(item 0: key "name": not a string)"},
      {R"([{"id":")" + long_id.substr(1) + R"(","name":7}])",
       R"(item 0 (id ")" + long_id.substr(1) + R"("): key "name": not a string)"},
  };
  for (const auto& [text, error] : cases) {
    const auto s = parse<std::vector<Sample>>(text);
    ASSERT_FALSE(s) << text;
    EXPECT_EQ(s.error().message, error) << text;
  }
}

TEST(JsonWriter, KeepsOrderAndIsCompact) {
  Out o;
  o["zeta"] = 1;
  o["alpha"] = "x\xFF";
  EXPECT_EQ(write(o), "{\"zeta\":1,\"alpha\":\"x\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace tracker_core::json
