#include "tracker-core/works_alone.h"

#include <gtest/gtest.h>

namespace tracker_core {
namespace {

TEST(WorksAlone, CompiledInList) {
  const auto& tools = works_alone::tools();
  ASSERT_EQ(tools.size(), 25u);
  EXPECT_EQ(tools.front().id, "blender");
  EXPECT_EQ(tools.back().id, "solidworks");
  EXPECT_TRUE(tools.back().mac.empty());
}

TEST(WorksAlone, WorksAloneOf) {
  const struct {
    const char* name;
    const char* id;
  } cases[] = {
      {"Adobe Photoshop", "photoshop"},
      {"ADOBE PHOTOSHOP", "photoshop"},
      {"Photoshop.EXE", "photoshop"},
      {"blender", "blender"},
      {"BLENDER.exe", "blender"},
      // Both lists are searched on every system.
      {"3dsmax.exe", "3ds_max"},
      {"matlab_maca64", "matlab"},
      {"Tableau Desktop", "tableau"},
      {"tableau", "tableau"},
      {"pgAdmin 4", "pgadmin"},
      {"adobe lightroom classic", "lightroom"},
      {"excel", nullptr},
      {"Microsoft Excel", "excel"},
      {"blender.app", nullptr},
      {" blender", nullptr},
      {"", nullptr},
      // Only ASCII letters are lower-cased.
      {"BLEND\xC3\x89R", nullptr},
  };
  for (const auto& c : cases) {
    const auto id = works_alone::works_alone_of(c.name);
    if (c.id) EXPECT_EQ(id, c.id) << c.name;
    else EXPECT_EQ(id, std::nullopt) << c.name;
  }
}

TEST(WorksAlone, DocumentsThatDoNotReadGiveNoTools) {
  for (const char* text : {"", "{}", R"({"tools":[{"id":"a","name":"A"}]})",
                           R"({"tools":[{"id":"a","name":"A","programs":["a.exe"],"mac":"a"}]})"}) {
    EXPECT_TRUE(works_alone::parse(text).empty()) << text;
  }
  EXPECT_EQ(works_alone::parse(R"({"tools":[{"id":"a","name":"A","programs":["a.exe"]}]})").size(), 1u);
}

}  // namespace
}  // namespace tracker_core
