#include "net/jwt.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <vector>

#include "core/base64.hpp"

namespace bq::net {
namespace {

constexpr std::string_view invalid_key = "Invalid key: ";

// The newest OpenSSL error as text, emptying the queue.
std::string openssl_error(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  std::string text;
  if (code != 0) {
    char buffer[256] = {};
    ERR_error_string_n(code, buffer, sizeof buffer);
    text = buffer;
  }
  ERR_clear_error();
  return text.empty() ? std::string(fallback) : text;
}

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Result<PKey> read_private_key(std::string_view pem) {
  ERR_clear_error();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return fail(std::string(invalid_key) + openssl_error("out of memory"));
  // An empty pass phrase callback result: an encrypted key fails instead of prompting.
  auto no_passphrase = [](char*, int, int, void*) -> int { return 0; };
  PKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr), &EVP_PKEY_free);
  if (!key) return fail(std::string(invalid_key) + openssl_error("no PEM private key found"));
  return key;
}

// DER ECDSA-Sig-Value to the fixed-width r||s of RFC 7518.
Result<std::string> raw_ecdsa_signature(const std::vector<unsigned char>& der, int width) {
  const unsigned char* cursor = der.data();
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(
      d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())), &ECDSA_SIG_free);
  if (!signature) return fail("Sign error: " + openssl_error("malformed signature"));
  std::string out(static_cast<std::size_t>(width) * 2, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), bytes, width) != width ||
      BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), bytes + width, width) != width)
    return fail("Sign error: " + openssl_error("signature too long"));
  return out;
}

}  // namespace

Result<std::string> sign_jwt(JwtAlgorithm algorithm, std::string_view header_json,
                             std::string_view claims_json, std::string_view pem) {
  auto key = read_private_key(pem);
  if (!key) return std::unexpected(std::move(key.error()));
  if (algorithm == JwtAlgorithm::ES256) {
    char curve[64] = {};
    size_t curve_length = 0;
    if (EVP_PKEY_get_base_id(key->get()) != EVP_PKEY_EC ||
        !EVP_PKEY_get_utf8_string_param(key->get(), "group", curve, sizeof curve, &curve_length) ||
        std::string_view(curve, curve_length) != "prime256v1")
      return fail(std::string(invalid_key) + "not an elliptic-curve key on P-256");
  } else if (EVP_PKEY_get_base_id(key->get()) != EVP_PKEY_RSA) {
    return fail(std::string(invalid_key) + "not an RSA key");
  }

  std::string signing_input =
      core::base64url_encode(header_json) + "." + core::base64url_encode(claims_json);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  size_t length = 0;
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key->get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length,
                     reinterpret_cast<const unsigned char*>(signing_input.data()),
                     signing_input.size()) != 1)
    return fail("Sign error: " + openssl_error("cannot start signing"));
  std::vector<unsigned char> signature(length);
  if (EVP_DigestSign(context.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(signing_input.data()),
                     signing_input.size()) != 1)
    return fail("Sign error: " + openssl_error("signing failed"));
  signature.resize(length);

  std::string raw;
  if (algorithm == JwtAlgorithm::ES256) {
    auto converted = raw_ecdsa_signature(signature, 32);
    if (!converted) return converted;
    raw = std::move(*converted);
  } else {
    raw.assign(signature.begin(), signature.end());
  }
  return signing_input + "." + core::base64url_encode(raw);
}

}  // namespace bq::net
