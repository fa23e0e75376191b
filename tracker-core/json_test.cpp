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
};

bool read_json(Value v, Sample& out, std::string& err) {
  Reader r(v, {"count", "small", "name"});
  r.optional("count", out.count).optional("small", out.small).required("name", out.name);
  r.optional("note", out.note).optional("flag", out.flag).optional("items", out.items);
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
  auto s = parse<Sample>(R"({"name":"a","note":null,"items":[1,-2]})");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->note);
  EXPECT_EQ(s->items, (std::vector<std::int64_t>{1, -2}));
}

TEST(JsonReader, Rejections) {
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {R"({"name":"a","name":"b"})", "key given twice"},
      {R"({"name":"a","count":1.5})", "fraction"},
      {R"({"name":"a","count":1e3})", "exponent"},
      {R"({"name":"a","count":1.0})", "whole number written with a fraction"},
      {R"({"name":"a","small":-1})", "negative where unsigned"},
      {R"({"name":"a","small":4294967296})", "out of range"},
      {R"({"name":"a","count":9223372036854775808})", "past int64"},
      {R"({"name":"a","count":null})", "null where not allowed"},
      {R"({"name":"a","count":"1"})", "number as text"},
      {R"({"name":"a","flag":1})", "number as bool"},
      {R"({"name":7})", "wrong type"},
      {R"({"count":1})", "required key missing"},
      {R"({"name":"a","items":[1,1.5]})", "bad list item"},
      {R"({"name":"a"} x)", "trailing bytes"},
      {R"("name")", "not an object"},
      {"{\"name\":\"\xff\"}", "invalid UTF-8"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse<Sample>(c.text)) << c.why;
}

TEST(JsonWriter, KeepsOrderAndIsCompact) {
  Out o;
  o["zeta"] = 1;
  o["alpha"] = "x\xFF";
  EXPECT_EQ(write(o), "{\"zeta\":1,\"alpha\":\"x\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace tracker_core::json
