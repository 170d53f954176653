#pragma once
// RS256 (RSASSA-PKCS1-v1_5 with SHA-256) for the JSON Web Tokens of Google
// service accounts, on OpenSSL.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace bq::net {

// The compact token "{header}.{claims}.{signature}", each part base64url
// without padding, the two JSON texts taken as they are (member order kept).
// Failures: "Invalid private key: {}" when the PEM text is not an RSA private
// key (PKCS#8 or PKCS#1), "JWT encode error: {}" when signing fails.
[[nodiscard]] Result<std::string> sign_rs256_jwt(std::string_view header_json,
                                                 std::string_view claims_json,
                                                 std::string_view private_key_pem);

}  // namespace bq::net
