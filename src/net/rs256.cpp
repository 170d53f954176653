/*
 * Makes an RS256 token in one pass: read_rsa_key supplies the key, then the encoded header and
 * claims are signed and the signature is appended.
 */
#include "net/rs256.hpp"

#include "core/base64.hpp"
#include "net/openssl_sign.hpp"

namespace bq::net {
namespace {

Result<PKey> read_rsa_key(std::string_view pem) {
  auto key = read_pem_private_key(pem, "Invalid private key: ");
  if (!key) return key;
  // The PEM reader accepts other key kinds too, and an EC key would otherwise go on to produce an
  // ECDSA signature.
  if (EVP_PKEY_get_base_id(key->get()) != EVP_PKEY_RSA)
    return fail(std::string("Invalid private key: the key is not an RSA key"));
  return key;
}

}  // namespace

Result<std::string> sign_rs256_jwt(std::string_view header_json, std::string_view claims_json,
                                   std::string_view private_key_pem) {
  auto key = read_rsa_key(private_key_pem);
  if (!key) return std::unexpected(std::move(key.error()));

  std::string signing_input =
      core::base64url_encode(header_json) + "." + core::base64url_encode(claims_json);
  auto signature = digest_sign_sha256(key->get(), signing_input, "signing failed");
  if (!signature) return fail("JWT encode error: " + signature.error().message);
  // RSA signatures need no conversion: a 2048-bit key gives 256 bytes, or 342 base64url
  // characters.
  std::string raw(signature->begin(), signature->end());
  return signing_input + "." + core::base64url_encode(raw);
}

}  // namespace bq::net
