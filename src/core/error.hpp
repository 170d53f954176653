#pragma once
// Errors are values: a failure carries the message the user sees.
#include <expected>
#include <string>
#include <utility>

namespace bq {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace bq
