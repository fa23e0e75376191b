#include "tracker-core/ids.h"

#include <sodium.h>

#include <cstdlib>

namespace tracker_core {
namespace {

void random_fill(std::uint8_t* out, std::size_t n) {
  // sodium_init is idempotent and thread-safe; it fails only when the system
  // has no entropy source at all, where no id could be trusted.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
  randombytes_buf(out, n);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Uuid with_time(std::int64_t unix_ms, Uuid u) {
  constexpr std::int64_t max48 = (std::int64_t{1} << 48) - 1;
  const auto ms = static_cast<std::uint64_t>(unix_ms < 0 ? 0 : (unix_ms > max48 ? max48 : unix_ms));
  for (int i = 0; i < 6; ++i) u.bytes[i] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
  u.bytes[6] = static_cast<std::uint8_t>(0x70 | (u.bytes[6] & 0x0f));
  u.bytes[8] = static_cast<std::uint8_t>(0x80 | (u.bytes[8] & 0x3f));
  return u;
}

}  // namespace

std::string Uuid::text() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0xf]);
  }
  return out;
}

bool Uuid::is_nil() const {
  for (auto b : bytes)
    if (b != 0) return false;
  return true;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid u;
  std::size_t b = 0;
  for (std::size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u.bytes[b++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return u;
}

Uuid uuid_v4() {
  Uuid u;
  random_fill(u.bytes.data(), u.bytes.size());
  u.bytes[6] = static_cast<std::uint8_t>(0x40 | (u.bytes[6] & 0x0f));
  u.bytes[8] = static_cast<std::uint8_t>(0x80 | (u.bytes[8] & 0x3f));
  return u;
}

Uuid uuid_v7(std::int64_t unix_ms) {
  Uuid u;
  random_fill(u.bytes.data() + 6, 10);
  return with_time(unix_ms, u);
}

std::optional<std::int64_t> uuid_v7_time_ms(std::string_view text) {
  const auto u = Uuid::parse(text);
  if (!u || u->version() != 7) return std::nullopt;
  std::int64_t ms = 0;
  for (int i = 0; i < 6; ++i) ms = (ms << 8) | u->bytes[i];
  return ms;
}

RandomIds& RandomIds::instance() {
  static RandomIds ids;
  return ids;
}

std::string CountingIds::new_v7(std::int64_t now_ms) {
  Uuid u;
  const std::uint64_t n = next_++;
  for (int i = 0; i < 8; ++i) u.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return with_time(now_ms, u).text();
}

std::string CountingIds::new_v4() {
  Uuid u;
  const std::uint64_t n = next_++;
  for (int i = 0; i < 8; ++i) u.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  u.bytes[6] = 0x40;
  u.bytes[8] = 0x80;
  return u.text();
}

}  // namespace tracker_core
