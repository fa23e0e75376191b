#include "apps/desktop/app/api/records.h"

#include <gtest/gtest.h>

#include <string>

#include "tracker-core/json.h"

namespace quorvane_lib::api {
namespace {

const std::string USER = R"("user":{"id":"u1","name":"Asha","email":"asha@example.com","role":"member"})";
const std::string SMALLEST = "{" + USER + R"(,"needsConsent":false,"serverTime":"2025-03-04T05:06:07.089Z"})";

std::string with(const std::string& keys) { return "{" + USER + R"(,"needsConsent":false,"serverTime":"t")" + keys + "}"; }

template <class T>
std::string written(const T& value) {
  return json::write(json::Out(value));
}

TEST(ServerStatusRead, SmallestAnswerIsAFullAnswerWithEverythingEmpty) {
  auto s = read_server_status(SMALLEST);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_FALSE(s->light);
  EXPECT_EQ(s->user, (User{"u1", "Asha", "asha@example.com", "member"}));
  EXPECT_FALSE(s->needs_consent);
  EXPECT_EQ(s->server_time, "2025-03-04T05:06:07.089Z");
  EXPECT_FALSE(s->notes_saved);
  EXPECT_FALSE(s->team);
  EXPECT_FALSE(s->approver);
  EXPECT_FALSE(s->settings);
  EXPECT_FALSE(s->added_today);
  EXPECT_FALSE(s->dashboard_url);
  EXPECT_FALSE(s->tolva);
  EXPECT_FALSE(s->setup);
  EXPECT_FALSE(s->owner_plan);
  EXPECT_TRUE(s->requests.empty());
  EXPECT_TRUE(s->projects.empty());
  EXPECT_TRUE(s->tasks.empty());
  EXPECT_TRUE(s->notices.empty());
  EXPECT_EQ(s->ai_seats, AiSeats{});
}

TEST(ServerStatusRead, FullAnswerWithEveryKey) {
  const std::string body = with(R"(,
    "light":false,"notesSaved":["n1","n2"],"team":{"id":"t1","name":"Ops"},"approver":"boss",
    "settings":{"autoEndMinutes":30},"requests":[{"id":"r1","status":"approved"}],
    "addedToday":[{"id":"a1","kind":"break","startedAt":"2025-01-01T10:00:00.000Z","endedAt":"2025-01-01T10:15:00.000Z"}],
    "dashboardUrl":"https://dash","projects":[{"id":"p1","name":"Alpha","client":null,"color":"#fff"}],
    "tasks":[{"id":"k1","projectId":"p1","number":-3,"title":"Fix","parentNumber":7}],
    "notices":[{"id":"x","seq":4,"text":"body","title":"head","url":"https://n"}],
    "tolva":{"points":[1,2]},"aiSeats":{"ask":["cursor"],"answers":{"z":"own_plan","a":"company_seat"}},
    "setup":"s1","ownerPlan":{"kind":"k","text":"t","action":"a","page":"p"})");
  auto s = read_server_status(body);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->notes_saved, (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(s->team, (Team{"t1", "Ops"}));
  EXPECT_EQ(s->approver, "boss");
  ASSERT_TRUE(s->settings);
  EXPECT_EQ(s->settings->auto_end_minutes, 30u);
  EXPECT_EQ(s->requests, (std::vector<RequestAnswer>{{"r1", "approved"}}));
  ASSERT_TRUE(s->added_today);
  EXPECT_EQ(s->added_today->at(0).kind, "break");
  EXPECT_EQ(s->projects.at(0), (ProjectOption{"p1", "Alpha", std::nullopt, "#fff", std::nullopt, false}));
  EXPECT_EQ(s->tasks.at(0), (TaskOption{"k1", "p1", -3, "Fix", 7}));
  EXPECT_EQ(s->notices.at(0), (Notice{"x", 4, "body", "head", "https://n"}));
  EXPECT_EQ(s->tolva, R"({"points":[1,2]})");
  EXPECT_EQ(s->ai_seats.ask, std::vector<std::string>{"cursor"});
  EXPECT_EQ(s->ai_seats.answers.begin()->first, "a");
  EXPECT_EQ(s->setup, "s1");
  EXPECT_EQ(s->owner_plan, (OwnerPlan{"k", "t", "a", "p"}));
}

TEST(ServerStatusRead, LightAnswerNeedsOnlyTheKeysOfAnyAnswer) {
  auto s = read_server_status(with(R"(,"light":true,"setup":"s2")"));
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_TRUE(s->light);
  EXPECT_EQ(s->setup, "s2");
  EXPECT_TRUE(s->projects.empty());

  EXPECT_FALSE(read_server_status(R"({"light":true,"needsConsent":false,"serverTime":"t"})"));
  EXPECT_FALSE(read_server_status("{\"light\":true," + USER + R"(,"serverTime":"t"})"));
  EXPECT_FALSE(read_server_status("{\"light\":true," + USER + R"(,"needsConsent":true})"));
}

TEST(ServerStatusRead, NullsAndTypes) {
  struct Case {
    const char* keys;
    bool reads;
  };
  const Case cases[] = {
      // Keys with a default refuse null.
      {R"(,"requests":null)", false},
      {R"(,"projects":null)", false},
      {R"(,"tasks":null)", false},
      {R"(,"notices":null)", false},
      {R"(,"aiSeats":null)", false},
      {R"(,"light":null)", false},
      {R"(,"aiSeats":{"answers":null})", false},
      {R"(,"aiSeats":{"ask":null})", false},
      // Optional keys take null as none.
      {R"(,"team":null,"approver":null,"settings":null,"addedToday":null,"dashboardUrl":null)", true},
      {R"(,"tolva":null,"setup":null,"ownerPlan":null,"notesSaved":null)", true},
      {R"(,"projects":[{"id":"p","name":"n","client":null,"color":"c","space":null,"readOnly":false}])", true},
      // A project's colour only paints it: one without a colour holds up
      // nothing else.
      {R"(,"projects":[{"id":"p","name":"n","color":null}])", true},
      {R"(,"projects":[{"id":"p","name":"n"}])", true},
      {R"(,"tasks":[{"id":"k","projectId":"p","number":1,"title":"t","parentNumber":null}])", true},
      // Required keys refuse null, wrong types fail the whole answer.
      {R"(,"team":{"id":"t","name":null})", false},
      {R"(,"projects":[{"id":"p","name":null,"color":"c"}])", false},
      {R"(,"projects":[{"id":"p","name":"n","color":7}])", false},
      {R"(,"tasks":[{"id":"k","projectId":"p","number":2.0,"title":"t"}])", false},
      {R"(,"tasks":[{"id":"k","projectId":"p","number":1e3,"title":"t"}])", false},
      {R"(,"tasks":[{"id":"k","projectId":"p","number":9223372036854775808,"title":"t"}])", false},
      {R"(,"tasks":[{"id":"k","projectId":"p","number":"1","title":"t"}])", false},
      {R"(,"notices":[{"id":"x","seq":1,"text":"b","title":"h"}])", false},
      {R"(,"notices":[{"id":"x","seq":1,"text":"b","title":"h","url":"u"},{"id":"y"}])", false},
      {R"(,"requests":[{"id":"r"}])", false},
      {R"(,"aiSeats":{"answers":{"a":1}})", false},
      {R"(,"ownerPlan":{"kind":"k","text":"t","action":"a"})", false},
      {R"(,"light":"true")", false},
      {R"(,"addedToday":[{"id":"a"}])", false},
      {R"(,"settings":{"autoEndMinutes":-1})", false},
      // A listed key given twice fails, at the top or inside a record.
      {R"(,"setup":"a","setup":"b")", false},
      {R"(,"team":{"id":"t","name":"n","id":"u"})", false},
      {R"(,"aiSeats":{"ask":[],"ask":[]})", false},
      // Unknown keys are skipped, however nested and however often.
      {R"(,"extra":{"a":[1,{"b":null}]},"extra":[[]],"setup":"after")", true},
      {R"(,"team":{"id":"t","name":"n","more":{"deep":[1,2]}})", true},
  };
  for (const Case& c : cases) {
    auto s = read_server_status(with(c.keys));
    EXPECT_EQ(s.has_value(), c.reads) << c.keys << (s ? "" : " -> " + s.error().message);
  }
}

TEST(ServerStatusRead, TopLevelKeyGivenTwice) {
  EXPECT_FALSE(read_server_status("{" + USER + "," + USER + R"(,"needsConsent":false,"serverTime":"t"})"));
  EXPECT_FALSE(read_server_status(SMALLEST.substr(0, SMALLEST.size() - 1) + R"(,"needsConsent":true})"));
}

TEST(ServerStatusRead, RecognitionPointsKeepTheirValue) {
  EXPECT_EQ(read_server_status(with(R"(,"tolva":0)"))->tolva, "0");
  EXPECT_EQ(read_server_status(with(R"(,"tolva":[])"))->tolva, "[]");
  EXPECT_EQ(read_server_status(with(R"(,"tolva":{})"))->tolva, "{}");
  EXPECT_EQ(read_server_status(with(R"(,"tolva":"x")"))->tolva, R"("x")");
}

TEST(ServerStatusRead, OtherTypesNameTheRecord) {
  auto s = read_server_status("[1]");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("struct ServerStatus"), std::string::npos) << s.error().message;
  s = read_server_status(with(R"(,"team":"Ops")"));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("struct Team"), std::string::npos) << s.error().message;
  s = read_server_status(with(R"(,"notices":[[]])"));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("struct Notice"), std::string::npos) << s.error().message;
  EXPECT_FALSE(read_server_status("not json"));
  EXPECT_FALSE(read_server_status(""));
}

TEST(RecordWrite, ProjectOptionLeavesOutWhatIsEmpty) {
  ProjectOption p{"p1", "Alpha", std::nullopt, "#abc", std::nullopt, false};
  EXPECT_EQ(written(p), R"({"id":"p1","name":"Alpha","client":null,"color":"#abc"})");
  p.client = "Acme";
  p.space = "Lab";
  p.read_only = true;
  EXPECT_EQ(written(p), R"({"id":"p1","name":"Alpha","client":"Acme","color":"#abc","space":"Lab","readOnly":true})");
  // Without a colour: null, which reads back as none.
  p.color.reset();
  EXPECT_EQ(written(p), R"({"id":"p1","name":"Alpha","client":"Acme","color":null,"space":"Lab","readOnly":true})");
  const auto back = json::parse<ProjectOption>(written(p));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, p);
}

TEST(RecordWrite, TaskOptionWritesNullWithoutParent) {
  const TaskOption t{"k1", "p1", 12, "Fix \"it\"", std::nullopt};
  EXPECT_EQ(written(t), R"({"id":"k1","projectId":"p1","number":12,"title":"Fix \"it\"","parentNumber":null})");
}

TEST(RecordWrite, AiSeatsInByteOrderAnswersFirst) {
  auto s = json::parse<AiSeats>(R"({"ask":["b"],"answers":{"z":"own_plan","Z":"x","a":"company_seat","a":"company_api_key"}})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(written(*s), R"({"answers":{"Z":"x","a":"company_api_key","z":"own_plan"},"ask":["b"]})");
  EXPECT_EQ(written(AiSeats{}), R"({"answers":{},"ask":[]})");
}

TEST(RecordWrite, SmallRecordsInDeclarationOrder) {
  EXPECT_EQ(written(User{"u", "n", "e", "r"}), R"({"id":"u","name":"n","email":"e","role":"r"})");
  EXPECT_EQ(written(Team{"t", "n"}), R"({"id":"t","name":"n"})");
  EXPECT_EQ(written(OwnerPlan{"k", "t", "a", "p"}), R"({"kind":"k","text":"t","action":"a","page":"p"})");
}

TEST(RecordWrite, WhatIsWrittenReadsBackEqual) {
  const std::vector<ProjectOption> projects{{"p1", "A", std::nullopt, "c", std::nullopt, false},
                                            {"p2", "B", "Client", "d", "Space", true}};
  EXPECT_EQ(json::parse<std::vector<ProjectOption>>(written(projects)), projects);
  const std::vector<TaskOption> tasks{{"k1", "p1", 1, "T", std::nullopt}, {"k2", "p1", -2, "U", 1}};
  EXPECT_EQ(json::parse<std::vector<TaskOption>>(written(tasks)), tasks);
  const AiSeats seats{{{"b", "own_plan"}, {"a", "company_seat"}}, {"c", "d"}};
  EXPECT_EQ(json::parse<AiSeats>(written(seats)), seats);
  EXPECT_EQ(json::parse<User>(written(User{"u", "ü", "e\n", "r"})), (User{"u", "ü", "e\n", "r"}));
  EXPECT_EQ(json::parse<OwnerPlan>(written(OwnerPlan{"k", "t", "a", "p"})), (OwnerPlan{"k", "t", "a", "p"}));
  EXPECT_EQ(json::parse<Team>(written(Team{"t", "n"})), (Team{"t", "n"}));
}

}  // namespace
}  // namespace quorvane_lib::api
