#include "core/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/base64.hpp"

namespace bq::core {

// Straight from the kernel's generator, which OpenSSL's own is seeded from:
// asking OpenSSL first would set up its whole library (its configuration file,
// its providers) before the program's first line.
Result<std::string> random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("The secure random generator failed: {}", std::strerror(errno)));
    }
    filled += static_cast<std::size_t>(got);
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
