#include "tracker-core/agent_logs/agent_logs.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "tracker-core/checked.h"
#include "tracker-core/clock.h"
#include "tracker-core/unicode.h"

namespace tracker_core::agent_logs {

namespace {

constexpr std::array<std::string_view, 8> SIGN_TEXTS = {
    "prompt", "interrupted", "thinking", "tool_call", "tool_result", "reply", "output", "aside",
};

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool only_chars(std::string_view text, std::string_view extra) {
  return std::all_of(text.begin(), text.end(),
                     [&](char c) { return is_ascii_alnum(c) || extra.find(c) != std::string_view::npos; });
}

bool starts(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }


// Only "<system-reminder>" blocks, separated and followed by white space.
bool only_reminders(std::string_view t) {
  constexpr std::string_view OPEN = "<system-reminder>";
  constexpr std::string_view CLOSE = "</system-reminder>";
  t = unicode::trim(t);
  while (!t.empty()) {
    if (!t.starts_with(OPEN)) return false;
    const auto end = t.find(CLOSE, OPEN.size());
    if (end == std::string_view::npos) return false;
    t = unicode::trim_start(t.substr(end + CLOSE.size()));
  }
  return true;
}

bool mentions_limit(std::string_view t) {
  std::array<char, 120 * 4> buffer;  // 120 characters of at most 4 bytes
  // The bound holds for valid UTF-8; the cut keeps broken text in the buffer.
  const std::string_view head = unicode::first_chars(t, 120).substr(0, buffer.size());
  for (std::size_t i = 0; i < head.size(); ++i) {
    const char c = head[i];
    buffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view l(buffer.data(), head.size());
  return l.find("limit reached") != l.npos || l.find("hit your limit") != l.npos || l.find("usage limit") != l.npos;
}

}  // namespace

std::string_view to_text(Sign sign) { return SIGN_TEXTS[static_cast<std::size_t>(sign)]; }

std::optional<Sign> sign_from_text(std::string_view text) {
  for (std::size_t i = 0; i < SIGN_TEXTS.size(); ++i)
    if (SIGN_TEXTS[i] == text) return static_cast<Sign>(i);
  return std::nullopt;
}

bool Tokens::is_zero() const { return *this == Tokens{}; }

std::uint64_t Tokens::largest() const {
  return std::max({input, output, cache_read, cache_write, cache_write_1h, reasoning});
}

Tokens& Tokens::operator+=(const Tokens& o) {
  using checked::sat_add;
  input = sat_add(input, o.input);
  output = sat_add(output, o.output);
  cache_read = sat_add(cache_read, o.cache_read);
  cache_write = sat_add(cache_write, o.cache_write);
  cache_write_1h = sat_add(cache_write_1h, o.cache_write_1h);
  reasoning = sat_add(reasoning, o.reasoning);
  return *this;
}

Note Note::of(std::string_view text) {
  const std::string_view t = unicode::trim_start(text);
  Note n;
  n.has_text = !t.empty();
  if (!n.has_text) return n;
  n.interrupted = starts(t, "[Request interrupted by user");
  n.command_output = starts(t, "<local-command-stdout>") || starts(t, "<local-command-stderr>") ||
                     starts(t, "<bash-stdout>") || starts(t, "<bash-stderr>");
  n.injected = starts(t, "<task-notification>") || starts(t, "<cross-session-message") ||
               starts(t, "Stop hook feedback:") || starts(t, "<session_context>") ||
               starts(t, "<environment_context>") || starts(t, "<user_instructions>") ||
               (starts(t, "<system-reminder>") && only_reminders(t));
  n.tagged = t.front() == '<';
  n.limit = mentions_limit(t);
  return n;
}

std::optional<std::uint64_t> Num::count() const {
  if (!value) return std::nullopt;
  return checked::clamp_float<std::uint64_t>(*value);
}

std::optional<std::int64_t> seconds_or_ms(std::optional<double> value) {
  if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
  const double ms = *value < 1e12 ? *value * 1000 : *value;
  return checked::clamp_float<std::int64_t>(ms);
}

std::uint64_t positive_count(std::optional<double> value) {
  if (!value || !std::isfinite(*value) || *value <= 0) return 0;
  return checked::clamp_float<std::uint64_t>(*value);
}

std::optional<std::string_view> id_of(std::string_view text) {
  if (text.empty() || text.size() > ID_MAX_BYTES || !only_chars(text, "-_:.")) return std::nullopt;
  return text;
}

std::optional<std::string_view> model_id(std::string_view text) {
  if (text.empty() || text.size() > MODEL_MAX_BYTES || !only_chars(text, "-._:/@")) return std::nullopt;
  return text;
}

std::optional<std::string_view> first_model_id(std::optional<std::string_view> a, std::optional<std::string_view> b,
                                               std::optional<std::string_view> c) {
  for (const auto& candidate : {a, b, c})
    if (candidate)
      if (auto m = model_id(*candidate)) return m;
  return std::nullopt;
}

namespace {

// The first N bytes of p have the shape "dddd-dd-ddTdd:dd:dd.ddd" (d a
// digit), N 19 or 23.
template <std::size_t N>
bool has_shape(const unsigned char* p) {
  constexpr std::array<std::uint8_t, 17> DIGITS = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22};
  bool ok = p[4] == '-' && p[7] == '-' && p[10] == 'T' && p[13] == ':' && p[16] == ':' && (N == 19 || p[19] == '.');
  for (std::size_t i = 0; i < (N == 19 ? 14 : 17); ++i) ok &= static_cast<unsigned>(p[DIGITS[i]] - '0') <= 9u;
  return ok;
}

// Of "YYYY-MM-DDTHH:MM:SS.mmm" (the fraction optional) followed by the end
// marker, the instant; none for any other shape, which the full parser then
// reads. Nearly every log line's time stamp has this shape, and the general
// parser costs several times more than the line's other fields.
std::optional<std::int64_t> common_time(std::string_view text, std::size_t marker) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t length = text.size() - marker;
  if (length == 23 ? !has_shape<23>(p) : length != 19 || !has_shape<19>(p)) return std::nullopt;
  const auto two = [&](std::size_t i) { return std::int64_t{(p[i] - '0') * 10 + (p[i + 1] - '0')}; };
  const std::int64_t year = two(0) * 100 + two(2);
  const std::int64_t month = two(5), day = two(8), hour = two(11), minute = two(14), second = two(17);
  const std::int64_t millis = length == 23 ? two(20) * 10 + (p[22] - '0') : 0;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // Days from 1970-01-01, by eras of 400 years from 0000-03-01; a four-digit
  // year keeps every step small.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t days = era * 146'097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719'468;
  return days * 86'400'000 + hour * 3'600'000 + minute * 60'000 + second * 1000 + millis;
}

}  // namespace

std::optional<std::int64_t> time_of(std::string_view text) {
  constexpr std::string_view UTC_OFFSET = "+00:00";
  if (text.ends_with('Z'))
    if (const auto t = common_time(text, 1)) return t;
  if (!text.ends_with(UTC_OFFSET)) return parse_iso_utc(text);
  if (const auto t = common_time(text, UTC_OFFSET.size())) return t;
  std::string zulu(text.substr(0, text.size() - UTC_OFFSET.size()));
  zulu += 'Z';
  return parse_iso_utc(zulu);
}

std::optional<std::string> fast_model(std::optional<std::string_view> model, bool fast) {
  if (!model) return std::nullopt;
  std::string out(*model);
  if (fast && !model->ends_with("-fast")) {
    std::string longer = out + "-fast";
    if (model_id(longer)) return longer;
  }
  return out;
}

}  // namespace tracker_core::agent_logs
