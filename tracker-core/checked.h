#pragma once
// Arithmetic on values that come from outside (time stamps, token counts,
// sizes). C++ overflow is undefined; these saturate or report instead.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace tracker_core::checked {

// Division rounding toward negative infinity, and its remainder (the sign of
// the divisor). The divisor must be positive: instants before the epoch fall
// into the second, minute or day they lie in.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b < 0) ? q - 1 : q;
}
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  const std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}

template <std::integral T>
constexpr T sat_add(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) {
    if constexpr (std::is_signed_v<T>) {
      return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    } else {
      return std::numeric_limits<T>::max();
    }
  }
  return r;
}

template <std::integral T>
constexpr T sat_sub(T a, T b) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) {
    if constexpr (std::is_signed_v<T>) {
      return b < 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    } else {
      return 0;
    }
  }
  return r;
}

template <std::integral T>
constexpr T sat_mul(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) {
    if constexpr (std::is_signed_v<T>) {
      return ((a < 0) != (b < 0)) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    } else {
      return std::numeric_limits<T>::max();
    }
  }
  return r;
}

template <std::integral T>
constexpr std::optional<T> add(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <std::integral T>
constexpr std::optional<T> sub(T a, T b) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <std::integral T>
constexpr std::optional<T> mul(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Converts a floating-point value to an integer type, clamping to its range;
// NaN becomes 0. The fraction is truncated toward zero.
template <std::integral T>
constexpr T clamp_float(double v) {
  if (std::isnan(v)) return 0;
  // The largest values of 64-bit types are not representable as double:
  // compare against the first double at or above the limit.
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (v <= lo) return std::numeric_limits<T>::min();
  if (v >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// Narrows an integer to another integer type, clamping to its range.
template <std::integral To, std::integral From>
constexpr To clamp_int(From v) {
  if (std::cmp_less(v, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  if (std::cmp_greater(v, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
  return static_cast<To>(v);
}

}  // namespace tracker_core::checked
