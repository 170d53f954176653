#include "net/rs256.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "core/base64.hpp"

namespace bq::net {
namespace {

// The newest OpenSSL error in words, and the queue emptied for the next caller.
std::string openssl_error(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  std::string text;
  if (code != 0) {
    char buffer[256] = {};
    ERR_error_string_n(code, buffer, sizeof buffer);
    text = buffer;
  } else {
    text = std::string(fallback);
  }
  ERR_clear_error();
  return text;
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Result<PkeyPtr> read_rsa_key(std::string_view pem) {
  ERR_clear_error();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return fail("Invalid private key: " + openssl_error("out of memory"));
  // An empty pass phrase callback: an encrypted key fails instead of prompting.
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")),
              &EVP_PKEY_free);
  if (!key) return fail("Invalid private key: " + openssl_error("no PEM private key found"));
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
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
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  size_t length = 0;
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key->get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length,
                     reinterpret_cast<const unsigned char*>(signing_input.data()),
                     signing_input.size()) != 1)
    return fail("JWT encode error: " + openssl_error("signing failed"));
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(signing_input.data()),
                     signing_input.size()) != 1)
    return fail("JWT encode error: " + openssl_error("signing failed"));
  signature.resize(length);
  return signing_input + "." + core::base64url_encode(signature);
}

}  // namespace bq::net
