#include "tracker-core/clock.h"

#include <date/tz.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <limits>
#include <set>

#include "tracker-core/checked.h"
#include "tracker-core/json.h"
#include "tracker-core/log.h"

// Zone rules come from the system's zoneinfo through the shared library; the
// headers must be configured as that library was built, and with no way to
// download a database.
static_assert(USE_OS_TZDB == 1 && HAS_REMOTE_API == 0 && AUTO_DOWNLOAD == 0,
              "the date library must be built against the system's zoneinfo");

namespace tracker_core {
namespace {

using minute::MINUTE_MS;
constexpr std::int64_t MS_PER_HOUR = 3'600'000;
constexpr std::int64_t MS_PER_DAY = 86'400'000;
constexpr std::string_view LOG_TARGET = "tracker_core::clock";

using checked::floor_div;
using checked::floor_mod;

// Rounds down to a multiple of unit; the smallest instants have no such
// multiple in range and stay at the minimum.
std::int64_t floor_to(std::int64_t ms, std::int64_t unit) { return checked::sat_sub(ms, floor_mod(ms, unit)); }

// Wide enough for every step of days_from_civil on any 64-bit inputs.
__extension__ using Wide = __int128;

Wide floor_div_wide(Wide a, Wide b) {
  const Wide q = a / b;
  return (a % b != 0 && ((a % b < 0) != (b < 0))) ? q - 1 : q;
}

Wide wide_days_from_civil(Wide y, Wide m, Wide d) {
  if (m <= 2) y -= 1;
  const Wide era = floor_div_wide(y, 400);
  const Wide yoe = y - era * 400;
  const Wide doy = floor_div_wide(153 * (m > 2 ? m - 3 : m + 9) + 2, 5) + d - 1;
  const Wide doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

// None when the day count leaves the 64-bit range (huge years).
std::optional<std::int64_t> checked_days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  const Wide days = wide_days_from_civil(y, m, d);
  if (days < std::numeric_limits<std::int64_t>::min() || days > std::numeric_limits<std::int64_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(days);
}

// An optional sign and one or more ASCII digits, nothing else.
std::optional<std::int64_t> parse_int(std::string_view s) {
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) i = 1;
  if (i == s.size()) return std::nullopt;
  for (std::size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  }
  if (s[0] == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Splits at the first two separators; the last field keeps any further ones.
bool split3(std::string_view s, char sep, std::string_view (&out)[3]) {
  const auto a = s.find(sep);
  if (a == std::string_view::npos) return false;
  const auto b = s.find(sep, a + 1);
  if (b == std::string_view::npos) return false;
  out[0] = s.substr(0, a);
  out[1] = s.substr(a + 1, b - a - 1);
  out[2] = s.substr(b + 1);
  return true;
}

std::string format_date(std::int64_t year, unsigned month, unsigned day) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(year), month, day);
  return buf;
}

// Logs each unknown name once. The set is bounded so that a sender of
// endless different names can grow neither memory nor the log.
void note_unknown_zone(std::string_view name) {
  constexpr std::size_t MAX_REMEMBERED = 64;
  constexpr std::size_t MAX_SHOWN = 100;
  std::string shown(name.substr(0, MAX_SHOWN));
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  static std::mutex mutex;
  static std::set<std::string, std::less<>> seen;
  {
    std::lock_guard lock(mutex);
    if (seen.contains(shown) || seen.size() >= MAX_REMEMBERED) return;
    seen.insert(shown);
  }
  log::warn(LOG_TARGET, "Unknown time zone \"" + shown + "\": using " + std::string(Zone::DEFAULT_NAME));
}

}  // namespace

std::int64_t SystemClock::wall_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t SystemClock::mono_ns() const {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

// ---- Zone ----

Zone::Zone() : Zone(default_zone()) {}

std::optional<Zone> Zone::named(std::string_view name) {
  // The database folder also holds "localtime", a link to this machine's own
  // setting; it names no zone.
  if (name == "localtime") return std::nullopt;
  try {
    const date::time_zone* rules = date::locate_zone(name);
    // Rules load lazily; load them here so that an unreadable file fails the
    // lookup rather than a later conversion.
    (void)rules->get_info(date::sys_seconds{});
    return Zone(std::string(name), rules, 0);
  } catch (...) {
    // Unknown name, or no readable database at all.
    return std::nullopt;
  }
}

Zone Zone::default_zone() {
  static const Zone zone = [] {
    if (auto z = named(DEFAULT_NAME)) return *z;
    return fixed(std::string(DEFAULT_NAME), DEFAULT_FIXED_OFFSET_S);
  }();
  return zone;
}

Zone Zone::fixed(std::string name, std::int32_t offset_s) { return Zone(std::move(name), nullptr, offset_s); }

std::int32_t Zone::offset_at(std::int64_t ms) const {
  if (rules_ == nullptr) return fixed_offset_s_;
  try {
    const auto info = rules_->get_info(date::sys_time<std::chrono::milliseconds>{std::chrono::milliseconds{ms}});
    return static_cast<std::int32_t>(info.offset.count());
  } catch (...) {
    return 0;
  }
}

std::optional<std::int64_t> Zone::from_local(std::int64_t local_ms) const {
  if (rules_ == nullptr) return checked::sub<std::int64_t>(local_ms, std::int64_t{fixed_offset_s_} * 1000);
  try {
    const auto info = rules_->get_info(date::local_time<std::chrono::milliseconds>{std::chrono::milliseconds{local_ms}});
    // Unique: the one offset. Repeated: the first offset gives the earlier
    // instant. Skipped: the offset before the gap moves the time forward by
    // the gap's length.
    return checked::sub<std::int64_t>(local_ms, std::int64_t{info.first.offset.count()} * 1000);
  } catch (...) {
    return std::nullopt;
  }
}

Zoned Zone::zoned(std::int64_t ms) const {
  if (ms < ZONED_MIN_MS || ms > ZONED_MAX_MS) ms = 0;
  Zoned z;
  z.ms = ms;
  z.offset_s = offset_at(ms);
  const std::int64_t local = ms + std::int64_t{z.offset_s} * 1000;
  const std::int64_t days = floor_div(local, MS_PER_DAY);
  const std::int64_t t = local - days * MS_PER_DAY;
  const CivilDate c = civil_from_days(days);
  z.year = c.year;
  z.month = static_cast<std::uint8_t>(c.month);
  z.day = static_cast<std::uint8_t>(c.day);
  z.hour = static_cast<std::uint8_t>(t / MS_PER_HOUR);
  z.minute = static_cast<std::uint8_t>(t / MINUTE_MS % 60);
  z.second = static_cast<std::uint8_t>(t / 1000 % 60);
  z.millisecond = static_cast<std::uint16_t>(t % 1000);
  return z;
}

std::string Zone::date(std::int64_t ms) const {
  const Zoned z = zoned(ms);
  return format_date(z.year, z.month, z.day);
}

std::uint8_t Zone::weekday(std::int64_t ms) const {
  const Zoned z = zoned(ms);
  // 1970-01-01 was a Thursday.
  return static_cast<std::uint8_t>(floor_mod(days_from_civil(z.year, z.month, z.day) + 4, 7));
}

std::uint32_t Zone::minute_of_day(std::int64_t ms) const {
  const Zoned z = zoned(ms);
  return std::uint32_t{z.hour} * 60 + z.minute;
}

std::int64_t Zone::day_start_ms(std::int64_t ms) const {
  const Zoned z = zoned(ms);
  const std::int64_t midnight = days_from_civil(z.year, z.month, z.day) * MS_PER_DAY;
  if (auto at = from_local(midnight)) return *at;
  return floor_to(ms, MS_PER_DAY);
}

std::int64_t Zone::at_minute(std::int64_t ms, std::uint16_t minute) const {
  const std::int64_t start = day_start_ms(ms);
  // Far past the end of any day: plain minutes after midnight.
  if (minute >= 7680) return checked::sat_add<std::int64_t>(start, std::int64_t{minute} * MINUTE_MS);
  const std::int64_t hour = std::min<std::int64_t>(minute / 60, 23);
  const std::int64_t local_time = hour * MS_PER_HOUR + std::int64_t{minute % 60} * MINUTE_MS;
  const Zoned z = zoned(ms);
  const std::int64_t local = days_from_civil(z.year, z.month, z.day) * MS_PER_DAY + local_time;
  if (auto at = from_local(local)) return *at;
  return checked::sat_add(start, local_time);
}

bool read_json(simdjson::dom::element v, Zone& out, std::string& err) {
  if (!v.is_string()) {
    err = "not a string";
    return false;
  }
  const std::string_view name = v.get_string().value_unsafe();
  if (auto zone = Zone::named(name)) {
    out = std::move(*zone);
  } else {
    note_unknown_zone(name);
    out = Zone::default_zone();
  }
  return true;
}

void to_json(nlohmann::ordered_json& j, const Zone& zone) { j = zone.name(); }

// ---- Instants as text ----

std::string iso_utc(std::int64_t ms) {
  const std::int64_t days = floor_div(ms, MS_PER_DAY);
  const std::int64_t t = floor_mod(ms, MS_PER_DAY);
  const CivilDate c = civil_from_days(days);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(c.year), c.month,
                c.day, static_cast<int>(t / MS_PER_HOUR), static_cast<int>(t / MINUTE_MS % 60),
                static_cast<int>(t / 1000 % 60), static_cast<int>(t % 1000));
  return buf;
}

std::optional<std::int64_t> parse_iso_utc(std::string_view text) {
  if (!text.ends_with('Z')) return std::nullopt;
  text.remove_suffix(1);
  const auto t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const std::string_view date_part = text.substr(0, t);
  const std::string_view time_part = text.substr(t + 1);

  std::string_view date_fields[3];
  if (!split3(date_part, '-', date_fields)) return std::nullopt;
  std::string_view clock_part = time_part;
  std::string fraction = "0";
  if (const auto dot = time_part.find('.'); dot != std::string_view::npos) {
    clock_part = time_part.substr(0, dot);
    fraction = std::string(time_part.substr(dot + 1));
  }
  std::string_view clock_fields[3];
  if (!split3(clock_part, ':', clock_fields)) return std::nullopt;

  std::int64_t f[6];
  for (int i = 0; i < 3; ++i) {
    auto d = parse_int(date_fields[i]);
    auto c = parse_int(clock_fields[i]);
    if (!d || !c) return std::nullopt;
    f[i] = *d;
    f[3 + i] = *c;
  }
  const auto [year, month, day, hour, minute, second] = f;

  // Milliseconds: the first three fraction digits, padded on the right;
  // later digits are not examined. A sign has no place in a fraction.
  if (fraction.size() < 3) fraction.append(3 - fraction.size(), '0');
  std::int64_t millis = 0;
  for (int i = 0; i < 3; ++i) {
    if (fraction[i] < '0' || fraction[i] > '9') return std::nullopt;
    millis = millis * 10 + (fraction[i] - '0');
  }

  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60) {
    return std::nullopt;
  }
  // Huge years are refused here rather than wrapped.
  return checked_days_from_civil(year, month, day)
      .and_then([](std::int64_t days) { return checked::mul<std::int64_t>(days, MS_PER_DAY); })
      .and_then([&](std::int64_t ms) {
        return checked::add<std::int64_t>(ms, hour * MS_PER_HOUR + minute * MINUTE_MS + second * 1000 + millis);
      });
}

std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  const Wide days = wide_days_from_civil(year, month, day);
  if (days < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  if (days > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(days);
}

// By eras of 400 years starting on 0000-03-01. Every 64-bit millisecond
// instant has a day count far inside this range.
CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int64_t minute_start_ms(std::int64_t ms) { return floor_to(ms, MINUTE_MS); }

std::int64_t second_start_ms(std::int64_t ms) { return floor_to(ms, 1000); }

}  // namespace tracker_core
