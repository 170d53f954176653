#pragma once
// Base64: the URL-safe alphabet without padding (JWT), and the standard one with it.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace bq::core {

std::string base64url_encode(std::string_view bytes);
// Refuses padding, characters outside the alphabet and non-zero unused bits.
[[nodiscard]] Result<std::string> base64url_decode(std::string_view text);

std::string base64_encode(std::string_view bytes);
// Requires the padding; refuses white space and characters outside the alphabet.
[[nodiscard]] Result<std::string> base64_decode(std::string_view text);

}  // namespace bq::core
