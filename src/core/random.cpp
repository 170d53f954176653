#include "core/random.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

#include <fmt/format.h>

#include "core/base64.hpp"

namespace bq::core {

Result<std::string> random_bytes(std::size_t count) {
  if (count > static_cast<std::size_t>(INT_MAX)) return fail("too many random bytes requested");
  std::string bytes(count, '\0');
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    char reason[256] = "unknown error";
    if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, reason, sizeof reason);
    return fail(fmt::format("The secure random generator failed: {}", reason));
  }
  return bytes;
}

Result<std::string> random_hex(std::size_t byte_count) {
  auto bytes = random_bytes(byte_count);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(byte_count * 2);
  for (const char ch : *bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0x0F]);
  }
  return out;
}

Result<std::string> random_token(std::size_t byte_count) {
  auto bytes = random_bytes(byte_count);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return base64url_encode(*bytes);
}

}  // namespace bq::core
