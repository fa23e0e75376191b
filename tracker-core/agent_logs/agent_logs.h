#pragma once
// The shared vocabulary of the coding-agent log readers: the formats, what
// one log line says (LineFacts), token counts, the classification of
// user-side texts, and the small text checks every reader applies to ids,
// model names and time stamps taken from other programs' files. It knows no
// reader: the readers build on it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tracker_core::agent_logs {

// A map by text, looked up by any text without building a string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// Bytes of room after a line's text that let the JSON parser read the line
// in place.
inline constexpr std::size_t LINE_PADDING = 64;

// A log line as the tail hands it on, read in place: the line's bytes as
// found in the file, followed in memory by at least LINE_PADDING readable
// bytes of any value. The bytes need not be valid UTF-8: a line that is not
// is read with its invalid bytes replaced.
struct PaddedLine {
  std::string_view text;
};

// Fixed numbers: formats are always handled in ascending order. What each
// format is, is its row in formats.h.
enum class LogFormat : std::uint8_t {
  ClaudeCode = 0,
  Codex = 1,
  GeminiCli = 2,
  CopilotCli = 3,
  Cline = 4,
  RooCode = 5,
  KiloCode = 6,
  Opencode = 7,
  KiloCli = 8,
  QwenCode = 9,
  KimiCli = 10,
  Pi = 11,
  GrokBuild = 12,
};
inline constexpr std::size_t FORMAT_COUNT = 13;

// What an entry says about the agent's turn; read only by the progress judge.
enum class Sign : std::uint8_t {
  Prompt = 0,
  Interrupted = 1,
  Thinking = 2,
  ToolCall = 3,
  ToolResult = 4,
  Reply = 5,
  Output = 6,
  Aside = 7,
};

std::string_view to_text(Sign sign);
std::optional<Sign> sign_from_text(std::string_view text);

// Where a prompt came from.
enum class PromptFrom : std::uint8_t {
  Typed,
  Queued,  // typed while the agent was busy, sent when its turn ended
  Remote,  // sent from another device
  Program,
};

// Whether a reply ends the agent's turn.
enum class ReplyEnd : std::uint8_t { GoesOn, EndsTurn };

// Six token counts. Adding saturates at the largest value instead of
// wrapping: the counts come from other programs' files.
struct Tokens {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
  std::uint64_t cache_write_1h = 0;
  std::uint64_t reasoning = 0;

  bool is_zero() const;
  // The largest of the six counts.
  std::uint64_t largest() const;
  Tokens& operator+=(const Tokens& other);
  friend Tokens operator+(Tokens a, const Tokens& b) { return a += b; }
  friend bool operator==(const Tokens&, const Tokens&) = default;
};

// A usage with any count above this is a misreading, not real use.
inline constexpr std::uint64_t USAGE_COUNT_MAX = 10'000'000'000;

struct Usage {
  std::optional<std::string> model;
  // Running-total key: the counts are cumulative totals of the conversation
  // or message the key names, so only their increase is counted.
  std::optional<std::string> key;
  // Message id guarding side chains against counting a usage twice.
  std::optional<std::string> id;
  Tokens tokens;

  // False when any count is above USAGE_COUNT_MAX; such a usage is ignored.
  bool plausible() const { return tokens.largest() <= USAGE_COUNT_MAX; }
  friend bool operator==(const Usage&, const Usage&) = default;
};

// What a reader extracts from one log line (or one message of a whole file).
struct LineFacts {
  // The entry's own time in epoch milliseconds, by the machine's clock.
  std::optional<std::int64_t> time;
  std::vector<Usage> usages;
  std::optional<std::string> model;
  std::optional<Sign> sign;
  // Read with Sign::Prompt only.
  PromptFrom prompt_from = PromptFrom::Typed;
  // Read with Sign::Reply only.
  ReplyEnd reply_end = ReplyEnd::GoesOn;
  // A side chain or sub-agent rather than the main conversation.
  bool side = false;
  // The person hit the agent's usage limit.
  bool limit = false;

  friend bool operator==(const LineFacts&, const LineFacts&) = default;
};

// Takes the facts of a whole file's records one at a time; they are valid
// during the call.
using FactsSink = std::function<void(const LineFacts& facts)>;

// Classification of a user-side text (a prompt, a tool result, an injected
// message).
struct Note {
  bool has_text = false;
  bool interrupted = false;
  bool command_output = false;
  bool injected = false;
  bool tagged = false;
  bool limit = false;

  static Note of(std::string_view text);
  bool is_empty() const { return *this == Note{}; }
  friend bool operator==(const Note&, const Note&) = default;
};

// Lenient values read from JSON (see line_record.h for how each is read).
// Kind: a short "type"-like text; it views the parsed line, so it is valid
// only until the next line is parsed on the same parser.
struct Kind {
  std::optional<std::string_view> text;

  bool is(std::string_view s) const { return text && *text == s; }
  friend bool operator==(const Kind&, const Kind&) = default;
};
inline constexpr std::size_t KIND_MAX_BYTES = 64;

// A number some agents write as a JSON number and others as text.
struct Num {
  std::optional<double> value;

  // The value as a token count: the fraction cut off, a negative value 0 and
  // one past the largest count that count (never an undefined conversion).
  std::optional<std::uint64_t> count() const;
  friend bool operator==(const Num&, const Num&) = default;
};
inline constexpr std::size_t NUM_TEXT_MAX_BYTES = 32;

// A Note read from a value of any JSON type.
struct LooseNote {
  Note note;
  friend bool operator==(const LooseNote&, const LooseNote&) = default;
};

// Epoch milliseconds from a time some agents write in seconds and others in
// milliseconds: a positive finite value below 10^12 is seconds. None for a
// value that is absent, not positive or not finite; clamped to the range.
std::optional<std::int64_t> seconds_or_ms(std::optional<double> value);
// A token count from a loose number: a positive finite value with its
// fraction cut off and clamped to the range; anything else 0.
std::uint64_t positive_count(std::optional<double> value);

// Ids of messages, requests and sessions: 1 to 100 ASCII letters, digits and
// "-_:.". Returns a view of the argument.
std::optional<std::string_view> id_of(std::string_view text);
inline constexpr std::size_t ID_MAX_BYTES = 100;

// Model names: 1 to 80 ASCII letters, digits and "-._:/@". Returns a view of
// the argument.
std::optional<std::string_view> model_id(std::string_view text);
inline constexpr std::size_t MODEL_MAX_BYTES = 80;

// The first candidate model_id accepts.
std::optional<std::string_view> first_model_id(std::optional<std::string_view> a, std::optional<std::string_view> b = {},
                                               std::optional<std::string_view> c = {});

// An ISO 8601 UTC time stamp as epoch milliseconds; "+00:00" is read as "Z".
// None for any text the UTC parser refuses.
std::optional<std::int64_t> time_of(std::string_view text);

// The model with "-fast" appended when the reply was made in fast mode and
// the longer name is still a valid model id.
std::optional<std::string> fast_model(std::optional<std::string_view> model, bool fast);

}  // namespace tracker_core::agent_logs
