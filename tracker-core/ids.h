#pragma once
// UUIDs: time-ordered (version 7) for records, random (version 4) for notes
// and pictures, written as lower-case hyphenated text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tracker_core {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  std::string text() const;
  bool is_nil() const;
  unsigned version() const { return bytes[6] >> 4; }
  // Any hyphenated 8-4-4-4-12 form, either case; none otherwise.
  static std::optional<Uuid> parse(std::string_view text);
  static Uuid nil() { return {}; }
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Random bytes from the operating system's CSPRNG.
Uuid uuid_v4();
// 48 bits of epoch milliseconds, then random bits. Instants before 1970 or
// past the 48-bit range are clamped into it.
Uuid uuid_v7(std::int64_t unix_ms);
// The time of a version-7 id given as text; none for any other text.
std::optional<std::int64_t> uuid_v7_time_ms(std::string_view text);

// Where the engine and store get new ids from; tests inject a predictable one.
class IdSource {
 public:
  virtual ~IdSource() = default;
  virtual std::string new_v7(std::int64_t now_ms) = 0;
  virtual std::string new_v4() = 0;
};

class RandomIds final : public IdSource {
 public:
  std::string new_v7(std::int64_t now_ms) override { return uuid_v7(now_ms).text(); }
  std::string new_v4() override { return uuid_v4().text(); }
  static RandomIds& instance();
};

// Valid v7/v4 ids whose random part is a counter, so tests can name them.
class CountingIds final : public IdSource {
 public:
  std::string new_v7(std::int64_t now_ms) override;
  std::string new_v4() override;

 private:
  std::uint64_t next_ = 1;
};

}  // namespace tracker_core
