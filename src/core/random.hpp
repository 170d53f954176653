#pragma once
// Secure random values from the kernel's generator.
#include <cstddef>
#include <string>

#include "core/error.hpp"

namespace bq::core {

[[nodiscard]] Result<std::string> random_bytes(std::size_t count);

// `byte_count` random bytes as lower-case hex, two characters per byte in order.
[[nodiscard]] Result<std::string> random_hex(std::size_t byte_count);

// `byte_count` random bytes in base64url without padding.
[[nodiscard]] Result<std::string> random_token(std::size_t byte_count);

}  // namespace bq::core
