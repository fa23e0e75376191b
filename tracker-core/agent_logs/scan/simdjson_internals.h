#pragma once
// The one place the scanner reaches past simdjson's public API: its first
// stage (structural indexes, with UTF-8, quoting and control characters
// checked), its string decoder, its number parser and its table of the
// bytes that end a number or a literal. These are simdjson's internals,
// free to change in any release, so the build takes only the release they
// were written against. For a new one, check each use below against it
// (the scanner's tests and fuzzer hold every line to simdjson's DOM
// parser's verdict) and then widen the check.

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <memory>

static_assert(simdjson::SIMDJSON_VERSION_MAJOR == 3 && simdjson::SIMDJSON_VERSION_MINOR == 0,
              "the log scanner uses simdjson 3.0's internals: check tracker-core/agent_logs/scan/"
              "simdjson_internals.h against this release of simdjson");

namespace tracker_core::agent_logs::scan {

// As deep as simdjson's DOM parser goes by default.
inline constexpr std::size_t MAX_DEPTH = simdjson::DEFAULT_MAX_DEPTH;

// Whether a byte ends a number or a literal: white space or a structural
// character, as simdjson's parsers tell it.
inline bool space_or_structural(std::uint8_t c) { return simdjson::internal::structural_or_whitespace[c]; }

// simdjson's own number parser, as its DOM parser calls it: the number at p
// must be followed by white space or a structural character. The sink takes
// the value (append_s64, append_u64, append_double, skip_double) and may be
// copied by the parser. False when the number is miswritten or too large
// for 64 bits and for a double.
template <class Sink>
bool parse_number(const std::uint8_t* p, Sink& sink) {
  return simdjson::builtin::numberparsing::parse_number(p, sink) == simdjson::SUCCESS;
}

// simdjson's first stage and string decoder, of the implementation simdjson
// chose for this machine, with room for texts of up to a capacity.
class Stage1 {
 public:
  // Room the decoder may write past a text's end.
  static constexpr std::size_t DECODE_SLACK = simdjson::SIMDJSON_PADDING + 8;

  bool reserved() const { return impl_ != nullptr; }
  // Makes room for texts of up to capacity bytes; false when memory ran out
  // (the room is then given back).
  bool reserve(std::size_t capacity) {
    if (!impl_ && simdjson::get_active_implementation()->create_dom_parser_implementation(0, MAX_DEPTH, impl_)) {
      release();
      return false;
    }
    if (impl_->allocate(capacity, MAX_DEPTH)) {
      release();
      return false;
    }
    return true;
  }
  void release() { impl_.reset(); }

  // Finds the structural indexes of the text; false when simdjson's first
  // stage refuses it. text needs simdjson's padding of readable bytes past
  // size.
  bool find(const std::uint8_t* text, std::size_t size) {
    return impl_->stage1(text, size, simdjson::stage1_mode::regular) == simdjson::SUCCESS;
  }
  // The indexes the last find found, ended as simdjson ends them.
  const std::uint32_t* indexes() const { return impl_->structural_indexes.get(); }
  std::uint32_t count() const { return impl_->n_structural_indexes; }

  // Decodes the string whose text begins at src, just after its opening
  // quote, into dst; the end of what it wrote, or null when the string's
  // escapes are not valid.
  std::uint8_t* decode(const std::uint8_t* src, std::uint8_t* dst) const { return impl_->parse_string(src, dst); }

 private:
  std::unique_ptr<simdjson::internal::dom_parser_implementation> impl_;
};

}  // namespace tracker_core::agent_logs::scan
