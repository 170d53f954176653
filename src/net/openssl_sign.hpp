#pragma once
// The OpenSSL steps the token signers share: reading a PEM private key and a
// SHA-256 digest signature. Their errors carry OpenSSL's own words; each signer
// puts its own prefix before them.
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace bq::net {

// The newest OpenSSL error as text (the fallback when there is none), emptying
// the queue.
std::string openssl_error(std::string_view fallback);

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// A PKCS#8 or PKCS#1 private key; an encrypted key fails instead of prompting.
// The error is `error_prefix` and OpenSSL's reason.
[[nodiscard]] Result<PKey> read_pem_private_key(std::string_view pem,
                                                std::string_view error_prefix);

// The signature of `input` with SHA-256 as OpenSSL writes it (DER for EC keys).
// The error is OpenSSL's reason, `start_fallback` or "signing failed" when it
// gives none.
[[nodiscard]] Result<std::vector<unsigned char>> digest_sign_sha256(
    EVP_PKEY* key, std::string_view input, std::string_view start_fallback);

}  // namespace bq::net
