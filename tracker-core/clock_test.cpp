#include "tracker-core/clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "tracker-core/json.h"
#include "tracker-core/log.h"
#include "tracker-core/testing/logger_reset.h"
#include "tracker-core/testing/temp_folder.h"

namespace tracker_core {
namespace {

constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();

std::int64_t at(std::string_view iso) {
  auto ms = parse_iso_utc(iso);
  EXPECT_TRUE(ms.has_value()) << iso;
  return ms.value_or(0);
}

Zone zone(std::string_view name) {
  auto z = Zone::named(name);
  EXPECT_TRUE(z.has_value()) << "missing from the system's zoneinfo: " << name;
  return z.value_or(Zone{});
}

// ---- Instants as text ----

TEST(IsoUtc, Writes) {
  const struct {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {951'782'400'000, "2000-02-29T00:00:00.000Z"},
      {1'717'232'707'900, "2024-06-01T09:05:07.900Z"},
      {-62'167'219'200'000, "0000-01-01T00:00:00.000Z"},
      {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
      {I64_MAX, "292278994-08-17T07:12:55.807Z"},
      {I64_MIN, "-292275055-05-16T16:47:04.192Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(iso_utc(c.ms), c.text) << c.ms;
}

TEST(IsoUtc, RoundTripsFromYearZeroOn) {
  std::vector<std::int64_t> instants = {0,       -1,      1,       59'999, 951'782'400'000, -62'167'219'200'000,
                                        I64_MAX, I64_MAX - 1, 253'402'300'799'999};
  // A spread of instants over the whole range from year 0 on.
  std::uint64_t x = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 2000; ++i) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    const auto span = static_cast<std::uint64_t>(I64_MAX) + 62'167'219'200'000u;
    instants.push_back(static_cast<std::int64_t>(x % span) - 62'167'219'200'000);
  }
  for (std::int64_t ms : instants) {
    const std::string text = iso_utc(ms);
    EXPECT_EQ(parse_iso_utc(text), ms) << text;
  }
}

TEST(ParseIsoUtc, AcceptedForms) {
  const struct {
    const char* text;
    const char* same_as;
    std::int64_t plus_ms;
  } cases[] = {
      {"2024-1-2T3:4:5Z", "2024-01-02T03:04:05.000Z", 0},
      {"2024-01-02T03:04:05Z", "2024-01-02T03:04:05.000Z", 0},
      {"+2024-+01-02T03:04:+05Z", "2024-01-02T03:04:05.000Z", 0},
      // The day is not checked against its month.
      {"2024-02-30T00:00:00Z", "2024-03-01T00:00:00Z", 0},
      {"2024-04-31T00:00:00Z", "2024-05-01T00:00:00Z", 0},
      {"2023-02-29T00:00:00Z", "2023-03-01T00:00:00Z", 0},
      // Second 60 is the first second of the next minute.
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z", 0},
      // Fractions: the first three digits, padded on the right.
      {"2024-01-01T00:00:00.5Z", "2024-01-01T00:00:00Z", 500},
      {"2024-01-01T00:00:00.05Z", "2024-01-01T00:00:00Z", 50},
      {"2024-01-01T00:00:00.1239Z", "2024-01-01T00:00:00Z", 123},
      {"2024-01-01T00:00:00.123456789Z", "2024-01-01T00:00:00Z", 123},
      {"2024-01-01T00:00:00.Z", "2024-01-01T00:00:00Z", 0},
      {"2024-01-01T00:00:00.999Z", "2024-01-01T00:00:00Z", 999},
      {"0000-03-01T00:00:00Z", "0000-03-01T00:00:00.000Z", 0},
  };
  for (const auto& c : cases) {
    const auto got = parse_iso_utc(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, at(c.same_as) + c.plus_ms) << c.text;
  }
  EXPECT_EQ(parse_iso_utc("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(parse_iso_utc("292278994-08-17T07:12:55.807Z"), I64_MAX);
}

TEST(ParseIsoUtc, RejectedTexts) {
  const char* cases[] = {
      "",
      "Z",
      "2024-01-01T00:00:00+05:30",
      "2024-01-01T00:00:00+00:00",
      "2024-01-01T00:00:00+00:00Z",
      "2024-01-01T00:00:00z",
      "2024-01-01t00:00:00Z",
      "2024-01-01 00:00:00Z",
      "2024-01-01Z",
      "2024-01-01T12:30Z",
      "2024-01-01T24:00:00Z",
      "2024-01-01T00:60:00Z",
      "2024-01-01T00:00:61Z",
      "2024-00-01T00:00:00Z",
      "2024-13-01T00:00:00Z",
      "2024-01-00T00:00:00Z",
      "2024-01-32T00:00:00Z",
      "2024-01-01T-1:00:00Z",
      "2024-01-01T00:-1:00Z",
      "2024-01-01T00:00:-1Z",
      "2024--01T00:00:00Z",
      "2024-01-T00:00:00Z",
      "-2024-01-01T00:00:00Z",
      "2024-01-01T:00:00Z",
      "2024-01-01T00:00:Z",
      "2024-01-01-01T00:00:00Z",
      "2024-01-01T00:00:00:00Z",
      " 2024-01-01T00:00:00Z",
      "2024-01-01T00:00:00 Z",
      "2024-01-01T00:00:00ZZ",
      "2024-01-01T00:00:00.Z1",
      "2024-01-01T00:00:00.1a2Z",
      "2024-01-01T00:00:00.1 Z",
      "2024-01-01T00:00:00.-5Z",
      "2024-01-01T00:00:00.+5Z",
      "2024-01-01T00:00:00.-0Z",
      "+-2024-01-01T00:00:00Z",
      "2024-0x1-01T00:00:00Z",
      "２０２４-01-01T00:00:00Z",
      // Huge years: beyond the 64-bit field, the day count or the instant.
      "99999999999999999999-01-01T00:00:00Z",
      "9223372036854775807-12-31T23:59:59.999Z",
      "9223372036854775807-01-01T00:00:00Z",
      "25000000000000000-06-01T00:00:00Z",
      "292278995-01-01T00:00:00Z",
      "292278994-08-17T07:12:55.808Z",
      "292278994-08-17T07:12:56Z",
  };
  for (const char* text : cases) EXPECT_EQ(parse_iso_utc(text), std::nullopt) << text;
}

TEST(Civil, DaysFromCivil) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11'017);
  EXPECT_EQ(days_from_civil(0, 3, 1), -719'468);
  EXPECT_EQ(days_from_civil(2024, 2, 30), days_from_civil(2024, 3, 1));
  EXPECT_EQ(days_from_civil(-1, 12, 31), days_from_civil(0, 1, 1) - 1);
  // Far beyond any calendar the count saturates instead of wrapping.
  EXPECT_EQ(days_from_civil(I64_MAX, 12, 31), I64_MAX);
  EXPECT_EQ(days_from_civil(I64_MIN, 1, 1), I64_MIN);
  EXPECT_EQ(days_from_civil(2024, I64_MAX, 1), I64_MAX);
  EXPECT_EQ(days_from_civil(1970, 1, I64_MIN + 1), I64_MIN);
  EXPECT_EQ(days_from_civil(1970, 1, I64_MIN), I64_MIN);
}

TEST(Civil, SecondStart) {
  const struct {
    std::int64_t ms, start;
  } cases[] = {
      {0, 0},
      {999, 0},
      {1000, 1000},
      {-1, -1000},
      {-1000, -1000},
      {-1001, -2000},
      {I64_MAX, I64_MAX - I64_MAX % 1000},
      {I64_MIN + 808, I64_MIN + 808},
      // The second holding the smallest instants starts below the range.
      {I64_MIN + 807, I64_MIN},
      {I64_MIN, I64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(second_start_ms(c.ms), c.start) << c.ms;
}

TEST(Civil, CivilFromDaysInvertsDaysFromCivil) {
  EXPECT_EQ(civil_from_days(0), (CivilDate{1970, 1, 1}));
  EXPECT_EQ(civil_from_days(-1), (CivilDate{1969, 12, 31}));
  EXPECT_EQ(civil_from_days(11'016), (CivilDate{2000, 2, 29}));
  EXPECT_EQ(civil_from_days(-719'469), (CivilDate{0, 2, 29}));
  // The days of the lowest and highest 64-bit millisecond instants.
  for (const std::int64_t days : {I64_MIN / 86'400'000 - 1, std::int64_t{-1'000'000}, std::int64_t{-146'097},
                                  std::int64_t{0}, std::int64_t{20'000}, I64_MAX / 86'400'000}) {
    const CivilDate c = civil_from_days(days);
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), days) << days;
  }
}

TEST(Civil, MinuteStart) {
  const struct {
    std::int64_t ms, start;
  } cases[] = {
      {0, 0},
      {59'999, 0},
      {60'000, 60'000},
      {-1, -60'000},
      {-60'000, -60'000},
      {-60'001, -120'000},
      {I64_MAX, I64_MAX - I64_MAX % 60'000},
      // The minute holding the smallest instant starts below the range.
      {I64_MIN, I64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(minute_start_ms(c.ms), c.start) << c.ms;
}

// ---- Zones ----

TEST(Zone, NamedLooksUpTheDatabase) {
  const auto berlin = Zone::named("Europe/Berlin");
  ASSERT_TRUE(berlin.has_value());
  EXPECT_EQ(berlin->name(), "Europe/Berlin");
  // Links keep the name they were asked by.
  const auto calcutta = Zone::named("Asia/Calcutta");
  ASSERT_TRUE(calcutta.has_value());
  EXPECT_EQ(calcutta->name(), "Asia/Calcutta");

  for (const char* name : {"", "Mars/Olympus_Mons", "europe/berlin", "Europe/Berlin ", "../zoneinfo/UTC",
                           "/usr/share/zoneinfo/UTC", "Europe/../UTC", "localtime", "zone.tab", "tzdata.zi",
                           "posixrules", "right/UTC", "Europe"}) {
    EXPECT_EQ(Zone::named(name), std::nullopt) << name;
  }
}

TEST(Zone, DefaultIsKolkata) {
  const Zone d = Zone::default_zone();
  EXPECT_EQ(d.name(), "Asia/Kolkata");
  EXPECT_EQ(Zone{}, d);
  EXPECT_EQ(d.zoned(at("2024-06-01T00:00:00Z")).offset_s, 19'800);
  EXPECT_EQ(d.date(at("2024-06-01T18:29:59Z")), "2024-06-01");
  EXPECT_EQ(d.date(at("2024-06-01T18:30:00Z")), "2024-06-02");
}

TEST(Zone, FixedFallbackMatchesKolkata) {
  // The zone used when the database lacks Asia/Kolkata, which has kept
  // +05:30 since 1945.
  const Zone fixed = Zone::fixed("Asia/Kolkata", 19'800);
  const Zone db = zone("Asia/Kolkata");
  for (std::int64_t ms : {at("1970-01-01T00:00:00Z"), at("2024-06-01T18:29:59Z"), at("2024-12-31T20:00:00Z")}) {
    EXPECT_EQ(fixed.date(ms), db.date(ms));
    EXPECT_EQ(fixed.minute_of_day(ms), db.minute_of_day(ms));
    EXPECT_EQ(fixed.day_start_ms(ms), db.day_start_ms(ms));
    EXPECT_EQ(fixed.at_minute(ms, 570), db.at_minute(ms, 570));
  }
}

TEST(Zone, LocalDateWeekdayAndMinute) {
  const struct {
    const char* zone;
    const char* instant;
    const char* date;
    int weekday;
    unsigned minute_of_day;
  } cases[] = {
      {"Etc/UTC", "1970-01-01T00:00:00Z", "1970-01-01", 4, 0},
      {"Etc/UTC", "2024-06-02T23:59:59.999Z", "2024-06-02", 0, 1439},
      {"Etc/UTC", "1969-12-31T23:59:00Z", "1969-12-31", 3, 1439},
      {"America/New_York", "2024-06-01T03:00:00Z", "2024-05-31", 5, 23 * 60},
      {"Asia/Kolkata", "2024-06-01T09:05:07Z", "2024-06-01", 6, 14 * 60 + 35},
      {"Australia/Lord_Howe", "2024-06-01T13:30:00Z", "2024-06-02", 0, 0},
      {"Pacific/Kiritimati", "2024-06-01T10:00:00Z", "2024-06-02", 0, 0},
      {"Pacific/Pago_Pago", "2024-06-01T10:59:00Z", "2024-05-31", 5, 23 * 60 + 59},
  };
  for (const auto& c : cases) {
    const Zone z = zone(c.zone);
    const std::int64_t ms = at(c.instant);
    EXPECT_EQ(z.date(ms), c.date) << c.zone << " " << c.instant;
    EXPECT_EQ(z.weekday(ms), c.weekday) << c.zone << " " << c.instant;
    EXPECT_EQ(z.minute_of_day(ms), c.minute_of_day) << c.zone << " " << c.instant;
  }
}

TEST(Zone, ZonedGivesCivilTimeAndOffset) {
  const Zoned z = zone("America/New_York").zoned(at("2024-07-04T16:05:09.250Z"));
  EXPECT_EQ(z.offset_s, -4 * 3600);
  EXPECT_EQ(z.year, 2024);
  EXPECT_EQ(z.month, 7);
  EXPECT_EQ(z.day, 4);
  EXPECT_EQ(z.hour, 12);
  EXPECT_EQ(z.minute, 5);
  EXPECT_EQ(z.second, 9);
  EXPECT_EQ(z.millisecond, 250);
}

TEST(Zone, InstantsOutOfRangeAreTakenAsZero) {
  const Zone z = zone("Europe/Berlin");
  for (std::int64_t ms : {I64_MIN, ZONED_MIN_MS - 1, ZONED_MAX_MS + 1, I64_MAX}) {
    EXPECT_EQ(z.zoned(ms).ms, 0) << ms;
    EXPECT_EQ(z.date(ms), "1970-01-01") << ms;
    EXPECT_EQ(z.day_start_ms(ms), -3'600'000) << ms;
  }
  EXPECT_EQ(z.zoned(ZONED_MAX_MS).ms, ZONED_MAX_MS);
  EXPECT_EQ(z.date(ZONED_MAX_MS), "9999-12-30");
  EXPECT_EQ(z.zoned(ZONED_MIN_MS).ms, ZONED_MIN_MS);
}

TEST(Zone, DayStartAcrossClockChanges) {
  const struct {
    const char* zone;
    const char* instant;
    const char* start;
  } cases[] = {
      // 23:59 local belongs to the day that began at the previous midnight.
      {"Europe/Berlin", "2024-06-01T21:59:00Z", "2024-05-31T22:00:00Z"},
      {"Europe/Berlin", "2024-06-01T22:00:00Z", "2024-06-01T22:00:00Z"},
      // 23-hour and 25-hour days.
      {"America/New_York", "2024-03-11T03:59:00Z", "2024-03-10T05:00:00Z"},
      {"America/New_York", "2024-11-04T04:59:00Z", "2024-11-03T04:00:00Z"},
      {"Europe/London", "2024-03-31T22:59:00Z", "2024-03-31T00:00:00Z"},
      {"Europe/London", "2024-10-27T23:59:00Z", "2024-10-26T23:00:00Z"},
      {"Australia/Lord_Howe", "2024-10-06T12:00:00Z", "2024-10-05T13:30:00Z"},
      {"Australia/Lord_Howe", "2024-04-07T12:00:00Z", "2024-04-06T13:00:00Z"},
      // Midnight itself skipped: the day starts at 01:00, right after the gap.
      {"America/Santiago", "2024-09-08T12:00:00Z", "2024-09-08T04:00:00Z"},
      // The clock goes back from 00:00 to 23:00: both 23:30s belong to the
      // day that began at the earlier offset's midnight.
      {"America/Santiago", "2024-04-07T02:30:00Z", "2024-04-06T03:00:00Z"},
      {"America/Santiago", "2024-04-07T03:30:00Z", "2024-04-06T03:00:00Z"},
      {"America/Santiago", "2024-04-07T04:00:00Z", "2024-04-07T04:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iso_utc(zone(c.zone).day_start_ms(at(c.instant))), iso_utc(at(c.start))) << c.zone << " " << c.instant;
  }
}

TEST(Zone, AtMinuteAcrossClockChanges) {
  const struct {
    const char* zone;
    const char* instant;
    std::uint16_t minute;
    const char* expected;
  } cases[] = {
      {"Europe/Berlin", "2024-06-01T12:00:00Z", 9 * 60, "2024-06-01T07:00:00Z"},
      // 02:30 is skipped: moved forward by the gap to 03:30 summer time.
      {"Europe/Berlin", "2024-03-31T12:00:00Z", 150, "2024-03-31T01:30:00Z"},
      {"Europe/Berlin", "2024-03-31T12:00:00Z", 180, "2024-03-31T01:00:00Z"},
      // 02:30 occurs twice: the first, in summer time.
      {"Europe/Berlin", "2024-10-27T12:00:00Z", 150, "2024-10-27T00:30:00Z"},
      {"Europe/Berlin", "2024-10-27T12:00:00Z", 180, "2024-10-27T02:00:00Z"},
      {"America/New_York", "2024-03-10T12:00:00Z", 150, "2024-03-10T07:30:00Z"},
      {"America/New_York", "2024-11-03T12:00:00Z", 90, "2024-11-03T05:30:00Z"},
      {"America/New_York", "2024-11-03T12:00:00Z", 17 * 60, "2024-11-03T22:00:00Z"},
      {"Europe/London", "2024-03-31T12:00:00Z", 90, "2024-03-31T01:30:00Z"},
      {"Europe/London", "2024-10-27T12:00:00Z", 90, "2024-10-27T00:30:00Z"},
      // A 30-minute change: 02:15 is skipped, 01:45 occurs twice.
      {"Australia/Lord_Howe", "2024-10-06T00:00:00Z", 135, "2024-10-05T15:45:00Z"},
      {"Australia/Lord_Howe", "2024-04-07T00:00:00Z", 105, "2024-04-06T14:45:00Z"},
      // Past the end of the day: hour 23 with the minute kept, then plain minutes.
      {"Europe/Berlin", "2024-06-01T12:00:00Z", 1440, "2024-06-01T21:00:00Z"},
      {"Europe/Berlin", "2024-06-01T12:00:00Z", 1445, "2024-06-01T21:05:00Z"},
      {"Europe/Berlin", "2024-06-01T12:00:00Z", 7679, "2024-06-01T21:59:00Z"},
      {"Europe/Berlin", "2024-06-01T12:00:00Z", 7680, "2024-06-06T06:00:00Z"},
      {"Europe/Berlin", "2024-06-01T12:00:00Z", 65535, "2024-07-16T10:15:00Z"},
      // Repeated 23:30 on the day the clock goes back at midnight.
      {"America/Santiago", "2024-04-06T12:00:00Z", 23 * 60 + 30, "2024-04-07T02:30:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iso_utc(zone(c.zone).at_minute(at(c.instant), c.minute)), iso_utc(at(c.expected)))
        << c.zone << " " << c.instant << " " << c.minute;
  }
}

// The rules must be the system's zoneinfo: compare with the C library,
// which reads the same files. Up to 2037, where the files' explicit
// transitions end.
TEST(Zone, AgreesWithTheSystemZoneinfo) {
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  for (const char* name : {"America/New_York", "Europe/London", "Australia/Lord_Howe", "America/Santiago",
                           "Asia/Kolkata", "Asia/Tehran", "Pacific/Chatham"}) {
    const Zone z = zone(name);
    ::setenv("TZ", (std::string(":") + name).c_str(), 1);
    ::tzset();
    int mismatches = 0;
    for (std::int64_t ms = at("1990-01-01T00:00:00Z"); ms < at("2037-01-01T00:00:00Z"); ms += 13 * 3'600'000 + 7) {
      const std::time_t t = ms / 1000;
      std::tm tm{};
      ASSERT_NE(::localtime_r(&t, &tm), nullptr);
      if (z.zoned(ms).offset_s != tm.tm_gmtoff && ++mismatches < 5) {
        ADD_FAILURE() << name << " at " << iso_utc(ms) << ": " << z.zoned(ms).offset_s << " vs " << tm.tm_gmtoff;
      }
    }
    EXPECT_EQ(mismatches, 0) << name;
  }
  if (old_tz) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

// ---- JSON ----

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

struct Holder {
  Zone zone;
};

bool read_json(json::Value v, Holder& out, std::string& err) {
  json::Reader r(v);
  r.optional("timeZone", out.zone);
  if (!r.ok()) err = r.error();
  return r.ok();
}

TEST(ZoneJson, ReadsANameAndWritesIt) {
  const auto z = json::parse<Zone>(R"("America/New_York")");
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(z->name(), "America/New_York");
  EXPECT_EQ(json::write(json::Out(*z)), R"("America/New_York")");
  json::Out record;
  record["timeZone"] = *z;
  EXPECT_EQ(json::write(record), R"({"timeZone":"America/New_York"})");

  const auto h = json::parse<Holder>(R"({"timeZone":"Europe/London"})");
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->zone.name(), "Europe/London");
  EXPECT_EQ(json::parse<Holder>("{}")->zone, Zone::default_zone());
}

TEST(ZoneJson, NotAStringFailsTheRecord) {
  for (const char* text : {R"({"timeZone":5})", R"({"timeZone":null})", R"({"timeZone":["UTC"]})",
                           R"({"timeZone":"UTC","timeZone":"UTC"})"}) {
    EXPECT_FALSE(json::parse<Holder>(text).has_value()) << text;
  }
}

TEST(ZoneJson, UnknownNameReadsAsDefaultAndIsLoggedOnce) {
  const testing::TempFolder folder;
  const testing::LoggerReset reset;
  log::set_stdout(false);
  const auto path = folder.path() / "zone.log";
  ASSERT_TRUE(log::open_file(path));

  const std::string name = "Nowhere/Test_" + std::to_string(::getpid());
  for (int i = 0; i < 3; ++i) {
    const auto h = json::parse<Holder>(R"({"timeZone":")" + name + R"("})");
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->zone, Zone::default_zone());
    EXPECT_EQ(h->zone.name(), "Asia/Kolkata");
  }
  const auto other = json::parse<Zone>(R"("Also/Unknown_)" + std::to_string(::getpid()) + R"(")");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(*other, Zone::default_zone());

  log::close_file();
  const std::string text = read_file(path);
  EXPECT_EQ(count(text, name), 1u) << text;
  EXPECT_EQ(count(text, "[tracker_core::clock][WARN] Unknown time zone"), 2u) << text;
}

}  // namespace
}  // namespace tracker_core
