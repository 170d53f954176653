#pragma once
// The App Store Connect API key of a project and the bearer tokens it signs.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "ui/task.hpp"

namespace bq::stores {

struct AscCredentials {
  std::string key_id;     // APP_STORE_CONNECT_API_KEY_KEY_ID, the token's "kid"
  std::string issuer_id;  // APP_STORE_CONNECT_API_KEY_ISSUER_ID, the claim "iss"
  std::string key_path;   // APP_STORE_CONNECT_API_KEY_KEY_FILEPATH, used as written
};

// How long a token is valid, in seconds.
inline constexpr std::uint64_t asc_token_lifetime_s = 1200;

// From the project's env files, then the process environment; the first unset
// (or empty) name fails with "Missing {} in .env".
[[nodiscard]] Result<AscCredentials> read_asc_credentials(const std::filesystem::path& project);

// Reads the key settings and the .p8 file afresh and signs a new token. Errors:
// the credentials' text, "Cannot read .p8 key at {}: {}", "JWT error: {}".
ui::Task<Result<std::string>> make_asc_token(std::filesystem::path project);

// ES256 over the claims below; "Invalid .p8 key: {}" or "JWT encode error: {}".
[[nodiscard]] Result<std::string> sign_asc_jwt(const std::string& key_id,
                                               const std::string& issuer_id,
                                               const std::string& pem);
[[nodiscard]] Result<std::string> sign_asc_jwt_at(const std::string& key_id,
                                                  const std::string& issuer_id,
                                                  const std::string& pem, std::uint64_t now);

// {"iss":…,"iat":now,"exp":now+1200,"aud":"appstoreconnect-v1"}, in this order.
std::string asc_claims_json(const std::string& issuer_id, std::uint64_t now);

}  // namespace bq::stores
