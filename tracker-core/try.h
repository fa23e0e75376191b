#pragma once
// Forwarding an error up one level.
//
//   auto rows = TRY(read_rows(db));   // the value, or the error returned
//   TRY(store.apply(changes));        // std::expected<void, E> works too
//
// The caller's return type must be a std::expected whose error type can be
// built from the operand's. GCC's statement expression is the one way to
// return from inside an expression; __extension__ keeps -Wpedantic quiet.

#include <expected>
#include <utility>

#define TRY(...)                                                          \
  __extension__({                                                         \
    auto&& try_result_ = (__VA_ARGS__);                                   \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                       \
  })
