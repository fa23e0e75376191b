#include "tracker-core/settings.h"

#include <gtest/gtest.h>

#include "tracker-core/json.h"

namespace tracker_core {
namespace {

std::int64_t at(std::string_view iso) { return parse_iso_utc(iso).value(); }

Settings read(std::string_view text) {
  auto s = json::parse<Settings>(text);
  EXPECT_TRUE(s.has_value()) << text << ": " << (s ? "" : s.error().message);
  return s.value_or(Settings{});
}

std::string write(const Settings& s) { return json::write(json::Out(s)); }

constexpr std::string_view DEFAULTS_TEXT =
    R"({"workdayStart":"10:00","lunchAt":"13:30","workdayEnd":"19:00","workDays":[1,2,3,4,5,6],)"
    R"("scheduleReminders":true,"daysOff":[],"timeZone":"Asia/Kolkata","autoEndMinutes":60,"freeBreakMinutes":60,)"
    R"("breakPromptAfterMinutes":10,"screenshotsPerHour":0,"requireProject":false,"agentWorkMinutes":20,)"
    R"("agentSecondsFrom":null,"aiTokenReading":false,"webWaitFrom":null,"webAiSites":[],"machineWaitFrom":null,)"
    R"("unusualActivityChecks":true,"meetingAutoMinutes":120,"hiddenInScreenshots":{"apps":[],"sites":[]},)"
    R"("country":"IN","clock24":false})";

TEST(Settings, EmptyObjectIsTheDefaults) {
  const Settings s = read("{}");
  EXPECT_EQ(s, Settings{});
  EXPECT_EQ(write(s), DEFAULTS_TEXT);
  EXPECT_EQ(read(DEFAULTS_TEXT), Settings{});
  EXPECT_EQ(s.schedule.time_zone.name(), "Asia/Kolkata");
  EXPECT_EQ(s.schedule.lunch_at, "13:30");
}

TEST(Settings, EveryKeyRoundTrips) {
  Settings s;
  s.schedule.workday_start = "9:00";
  s.schedule.lunch_at.reset();
  s.schedule.workday_end = "17:30";
  s.schedule.work_days = {0, 6};
  s.schedule.schedule_reminders = false;
  s.schedule.days_off = {{.date = "2024-12-25", .kind = "holiday", .name = "Christmas", .half = std::nullopt},
                         {.date = "2024-12-31", .kind = "leave", .name = "", .half = "second"}};
  s.schedule.time_zone = *Zone::named("Europe/Berlin");
  s.auto_end_minutes = 4'294'967'295u;
  s.free_break_minutes = 0;
  s.break_prompt_after_minutes = 5;
  s.screenshots_per_hour = 12;
  s.require_project = true;
  s.agent_work_minutes = 0;
  s.agent_seconds_from = "2024-01-01";
  s.ai_token_reading = true;
  s.web_wait_from = "2024-02-01";
  s.web_ai_sites = {{.id = "chat", .site = "chat.example.com", .name = "Chat"}};
  s.machine_wait_from = "2024-03-01";
  s.unusual_activity_checks = false;
  s.meeting_auto_minutes = 0;
  s.hidden_in_screenshots = {.apps = {"mail"}, .sites = {"bank.example"}};
  s.country = "DE";
  s.clock24 = true;

  const std::string text = write(s);
  EXPECT_EQ(read(text), s) << text;
  EXPECT_NE(text.find(R"("lunchAt":null)"), std::string::npos);
  EXPECT_NE(text.find(R"({"date":"2024-12-25","kind":"holiday","name":"Christmas","half":null})"), std::string::npos);
  EXPECT_NE(text.find(R"("webAiSites":[{"site":"chat.example.com","id":"chat","name":"Chat"}])"), std::string::npos);
}

TEST(Settings, AcceptedForms) {
  // Unknown keys of any shape are ignored; keys are case-sensitive.
  EXPECT_EQ(read(R"({"extra":{"deep":[1,null,"x"]},"Country":5,"autoendminutes":-1})"), Settings{});
  // Null where the key allows it.
  EXPECT_EQ(read(R"({"agentSecondsFrom":null,"webWaitFrom":null,"machineWaitFrom":null})"), Settings{});
  EXPECT_EQ(read(R"({"lunchAt":null})").schedule.lunch_at, std::nullopt);
  EXPECT_EQ(read(R"({"daysOff":[{"date":"2024-01-01","kind":"k","name":"n","half":null}]})").schedule.days_off.at(0).half,
            std::nullopt);

  const Settings sunday = read(R"({"workDays":[0]})");
  EXPECT_EQ(sunday.schedule.work_days, std::vector<std::uint8_t>{0});
  Settings expected;
  expected.schedule.work_days = {0};
  EXPECT_EQ(sunday, expected);

  EXPECT_EQ(read(R"({"workDays":[255,0]})").schedule.work_days, (std::vector<std::uint8_t>{255, 0}));
  EXPECT_EQ(read(R"({"autoEndMinutes":4294967295})").auto_end_minutes, 4'294'967'295u);

  // The site list also comes as [site, id, name].
  EXPECT_EQ(read(R"({"webAiSites":[["chat.example.com","chat","Chat"]]})").web_ai_sites,
            (std::vector<WebAiSite>{{.id = "chat", .site = "chat.example.com", .name = "Chat"}}));
}

TEST(Settings, UnknownZoneReadsAsDefaultAndIsWrittenSo) {
  const Settings s = read(R"({"timeZone":"Atlantis/Capital"})");
  EXPECT_EQ(s.schedule.time_zone, Zone::default_zone());
  EXPECT_NE(write(s).find(R"("timeZone":"Asia/Kolkata")"), std::string::npos);
  EXPECT_EQ(read(R"({"timeZone":"America/New_York"})").schedule.time_zone.name(), "America/New_York");
}

TEST(Settings, RejectedRecords) {
  const char* cases[] = {
      "[]",
      "null",
      R"("settings")",
      R"({"autoEndMinutes":60,"autoEndMinutes":60})",
      R"({"country":"IN","country":"IN"})",
      R"({"autoEndMinutes":-1})",
      R"({"autoEndMinutes":1.5})",
      R"({"autoEndMinutes":1e3})",
      R"({"autoEndMinutes":60.0})",
      R"({"autoEndMinutes":"60"})",
      R"({"autoEndMinutes":4294967296})",
      R"({"autoEndMinutes":null})",
      R"({"screenshotsPerHour":true})",
      R"({"meetingAutoMinutes":-0.5})",
      R"({"country":null})",
      R"({"country":1})",
      R"({"workdayStart":null})",
      R"({"workdayEnd":600})",
      R"({"lunchAt":1330})",
      R"({"workDays":[256]})",
      R"({"workDays":[-1]})",
      R"({"workDays":[1.0]})",
      R"({"workDays":1})",
      R"({"workDays":null})",
      R"({"scheduleReminders":"true"})",
      R"({"unusualActivityChecks":1})",
      R"({"clock24":null})",
      R"({"timeZone":5})",
      R"({"timeZone":null})",
      R"({"agentSecondsFrom":20240101})",
      R"({"daysOff":null})",
      R"({"daysOff":[{"date":"2024-01-01","kind":"k"}]})",
      R"({"daysOff":[{"date":"2024-01-01","kind":"k","name":"n","half":1}]})",
      R"({"daysOff":["2024-01-01"]})",
      R"({"webAiSites":[{"id":"a","site":"b"}]})",
      R"({"webAiSites":[["b","a"]]})",
      R"({"webAiSites":[{"id":"a","site":"b","name":null}]})",
      R"({"hiddenInScreenshots":{"apps":"mail"}})",
      R"({"hiddenInScreenshots":null})",
  };
  for (const char* text : cases) EXPECT_FALSE(json::parse<Settings>(text).has_value()) << text;
}

TEST(Settings, DateSwitches) {
  // Kolkata is 5:30 ahead: 2024-06-01 begins at 2024-05-31T18:30Z.
  const std::int64_t midnight = at("2024-05-31T18:30:00Z");
  Settings s;
  s.web_ai_sites = {{.id = "chat", .site = "chat.example.com", .name = "Chat"}};
  s.web_wait_from = "2024-06-01";
  s.machine_wait_from = "2024-06-01";
  s.agent_seconds_from = "2024-06-01";

  EXPECT_FALSE(s.web_wait_on(midnight - 1));
  EXPECT_TRUE(s.web_wait_on(midnight));
  EXPECT_FALSE(s.machine_wait_on(midnight - 1));
  EXPECT_TRUE(s.machine_wait_on(midnight));
  EXPECT_FALSE(s.agent_seconds_on(midnight - 1));
  EXPECT_TRUE(s.agent_seconds_on(midnight));
  EXPECT_TRUE(s.web_wait_on(at("2030-01-01T00:00:00Z")));

  // No agent minutes: neither wait is judged, however long ago the date was.
  Settings off = s;
  off.agent_work_minutes = 0;
  EXPECT_FALSE(off.web_wait_on(at("2030-01-01T00:00:00Z")));
  EXPECT_FALSE(off.machine_wait_on(at("2030-01-01T00:00:00Z")));
  EXPECT_TRUE(off.agent_seconds_on(at("2030-01-01T00:00:00Z")));

  Settings no_sites = s;
  no_sites.web_ai_sites.clear();
  EXPECT_FALSE(no_sites.web_wait_on(at("2030-01-01T00:00:00Z")));
  EXPECT_TRUE(no_sites.machine_wait_on(at("2030-01-01T00:00:00Z")));

  EXPECT_FALSE(Settings{}.web_wait_on(at("2030-01-01T00:00:00Z")));
  EXPECT_FALSE(Settings{}.agent_seconds_on(at("2030-01-01T00:00:00Z")));

  // Text order: a shorter prefix is smaller, so "2024-06" is on from any June date.
  Settings prefix = s;
  prefix.agent_seconds_from = "2024-06";
  EXPECT_TRUE(prefix.agent_seconds_on(midnight));
  EXPECT_FALSE(prefix.agent_seconds_on(at("2024-05-31T00:00:00Z")));
}

}  // namespace
}  // namespace tracker_core
