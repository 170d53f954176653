#pragma once
// Compact JSON Web Tokens signed with a PEM private key: ES256 (P-256, the
// signature in the 64-byte r||s form) and RS256. The caller writes the header
// and claims, so their member order is its own.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace bq::net {

enum class JwtAlgorithm { ES256, RS256 };

// base64url(header) "." base64url(claims) "." base64url(signature). The errors:
// "Invalid key: {}" when the PEM text is not a private key of the algorithm's
// kind (PKCS#8, or PKCS#1 for RSA), "Sign error: {}" when signing fails.
[[nodiscard]] Result<std::string> sign_jwt(JwtAlgorithm algorithm, std::string_view header_json,
                                           std::string_view claims_json, std::string_view pem);

}  // namespace bq::net
