#pragma once
// Injected time sources, named time zones and the instant text form.
//
// Rules work on instants passed in; only the long-lived objects at the edges
// read a Clock, so tests never wait for time to pass. Instants are signed
// 64-bit epoch milliseconds (UTC) everywhere.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace date {
class time_zone;
}
namespace simdjson::dom {
class element;
}

namespace tracker_core {

class Clock {
 public:
  virtual ~Clock() = default;
  // Epoch milliseconds, UTC.
  virtual std::int64_t wall_ms() const = 0;
  // A clock that never goes backwards, in nanoseconds from an arbitrary start.
  virtual std::int64_t mono_ns() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::int64_t wall_ms() const override;
  std::int64_t mono_ns() const override;
  static SystemClock& instance();
};

// Instants the zone rules are asked about; anything outside is taken as 0.
inline constexpr std::int64_t ZONED_MIN_MS = -377'705'023'201'000;
inline constexpr std::int64_t ZONED_MAX_MS = 253'402'207'200'000;

// An instant with its local civil date and time in one zone.
struct Zoned {
  std::int64_t ms = 0;        // the instant looked at (0 when the given one was out of range)
  std::int32_t offset_s = 0;  // seconds east of UTC
  std::int64_t year = 1970;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint16_t millisecond = 0;
};

// A named time zone: a value, copied freely, never changed after it is made.
// Default-constructed it is the default zone.
class Zone {
 public:
  static constexpr std::string_view DEFAULT_NAME = "Asia/Kolkata";
  static constexpr std::int32_t DEFAULT_FIXED_OFFSET_S = 19'800;

  Zone();

  // The zone of that name in the system's time-zone database, the name kept
  // as given; none when the database has no such zone.
  static std::optional<Zone> named(std::string_view name);
  // "Asia/Kolkata", or a fixed +05:30 zone of that name when the database
  // lacks it.
  static Zone default_zone();
  // A zone with one offset for all time.
  static Zone fixed(std::string name, std::int32_t offset_s);

  const std::string& name() const { return name_; }

  Zoned zoned(std::int64_t ms) const;
  // Local date as "YYYY-MM-DD".
  std::string date(std::int64_t ms) const;
  // 0 = Sunday .. 6 = Saturday.
  std::uint8_t weekday(std::int64_t ms) const;
  // Local hour * 60 + local minute.
  std::uint32_t minute_of_day(std::int64_t ms) const;
  // Local midnight that began the local date of ms.
  std::int64_t day_start_ms(std::int64_t ms) const;
  // The instant at which the local date of ms reaches the given local time
  // (minutes after midnight). A time skipped by a clock change is moved
  // forward by the gap; one that occurs twice takes the earlier instant.
  std::int64_t at_minute(std::int64_t ms, std::uint16_t minute) const;

  friend bool operator==(const Zone&, const Zone&) = default;

 private:
  Zone(std::string name, const date::time_zone* rules, std::int32_t fixed_offset_s)
      : name_(std::move(name)), rules_(rules), fixed_offset_s_(fixed_offset_s) {}

  std::int32_t offset_at(std::int64_t ms) const;
  // Local civil time (ms since the local epoch) to an instant; none when the
  // rules cannot convert it.
  std::optional<std::int64_t> from_local(std::int64_t local_ms) const;

  std::string name_;
  const date::time_zone* rules_ = nullptr;  // null: the fixed offset holds
  std::int32_t fixed_offset_s_ = 0;
};

// JSON: a zone is its name. An unknown name reads as the default zone.
bool read_json(simdjson::dom::element v, Zone& out, std::string& err);
void to_json(nlohmann::ordered_json& j, const Zone& zone);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC.
std::string iso_utc(std::int64_t ms);
// Reads the form iso_utc writes (and shorter fields, any number of fraction
// digits); none for anything else or an instant beyond the 64-bit range.
std::optional<std::int64_t> parse_iso_utc(std::string_view text);
// Days from 1970-01-01 to a proleptic Gregorian date; month and day are not
// limited. Saturates where the count does not fit.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);
struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};
// The inverse of days_from_civil, for the day count of any 64-bit
// millisecond instant.
CivilDate civil_from_days(std::int64_t days);
// The start of the minute holding ms (rounded toward minus infinity).
std::int64_t minute_start_ms(std::int64_t ms);
// The start of the second holding ms, likewise. The lowest instants, whose
// second or minute starts below the range, give the lowest instant.
std::int64_t second_start_ms(std::int64_t ms);

namespace minute {
// Work is recorded per minute of this length, each starting at a multiple of it.
inline constexpr std::int64_t MINUTE_MS = 60'000;
}  // namespace minute

}  // namespace tracker_core
