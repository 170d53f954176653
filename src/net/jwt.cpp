/*
 * Builds a signed compact token from two JSON texts. sign_jwt reads the key, checks that its kind
 * fits the algorithm, signs the encoded header and claims, and appends the encoded signature. An
 * RS256 signature goes in as OpenSSL returns it, while an ES256 one first passes through
 * raw_ecdsa_signature.
 */
#include "net/jwt.hpp"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "core/base64.hpp"
#include "net/openssl_sign.hpp"

namespace bq::net {
namespace {

constexpr std::string_view invalid_key = "Invalid key: ";

// DER ECDSA-Sig-Value to the fixed-width r||s of RFC 7518.
Result<std::string> raw_ecdsa_signature(const std::vector<unsigned char>& der, int width) {
  const unsigned char* cursor = der.data();
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(
      d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())), &ECDSA_SIG_free);
  if (!signature) return fail("Sign error: " + openssl_error("malformed signature"));
  std::string out(static_cast<std::size_t>(width) * 2, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  // BN_bn2binpad pads with leading zeros and returns -1 when the number does not fit. With width
  // 32, an r of 31 bytes gets one zero byte in front, so s still starts at offset 32.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), bytes, width) != width ||
      BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), bytes + width, width) != width)
    return fail("Sign error: " + openssl_error("signature too long"));
  return out;
}

}  // namespace

Result<std::string> sign_jwt(JwtAlgorithm algorithm, std::string_view header_json,
                             std::string_view claims_json, std::string_view pem) {
  auto key = read_pem_private_key(pem, invalid_key);
  if (!key) return std::unexpected(std::move(key.error()));
  if (algorithm == JwtAlgorithm::ES256) {
    char curve[64] = {};
    size_t curve_length = 0;
    // The curve matters as well as the key type: the fixed width of 32 used below holds for P-256
    // numbers only.
    if (EVP_PKEY_get_base_id(key->get()) != EVP_PKEY_EC ||
        !EVP_PKEY_get_utf8_string_param(key->get(), "group", curve, sizeof curve, &curve_length) ||
        std::string_view(curve, curve_length) != "prime256v1")
      return fail(std::string(invalid_key) + "not an elliptic-curve key on P-256");
  } else if (EVP_PKEY_get_base_id(key->get()) != EVP_PKEY_RSA) {
    return fail(std::string(invalid_key) + "not an RSA key");
  }

  // The signature covers this encoded text, not the raw JSON, so the same string must open the
  // returned token.
  std::string signing_input =
      core::base64url_encode(header_json) + "." + core::base64url_encode(claims_json);
  auto signature = digest_sign_sha256(key->get(), signing_input, "cannot start signing");
  if (!signature) return fail("Sign error: " + signature.error().message);

  std::string raw;
  if (algorithm == JwtAlgorithm::ES256) {
    auto converted = raw_ecdsa_signature(*signature, 32);
    if (!converted) return converted;
    raw = std::move(*converted);
  } else {
    raw.assign(signature->begin(), signature->end());
  }
  return signing_input + "." + core::base64url_encode(raw);
}

}  // namespace bq::net
