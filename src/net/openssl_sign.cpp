/*
 * Wraps the OpenSSL calls for reading a private key and signing with it, turning failures into
 * error results. Both steps take their reason from openssl_error, which empties the error queue as
 * it reads.
 */
#include "net/openssl_sign.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace bq::net {

std::string openssl_error(std::string_view fallback) {
  // ERR_get_error takes the earliest queued error; the clearing below drops the rest, so they
  // cannot surface as the reason for a later failure.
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

Result<PKey> read_pem_private_key(std::string_view pem, std::string_view error_prefix) {
  // Errors left by earlier calls on this thread would otherwise be reported as the reason here.
  ERR_clear_error();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return fail(std::string(error_prefix) + openssl_error("out of memory"));
  // An empty pass phrase callback result: an encrypted key fails instead of prompting.
  auto no_passphrase = [](char*, int, int, void*) -> int { return 0; };
  PKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr), &EVP_PKEY_free);
  if (!key) return fail(std::string(error_prefix) + openssl_error("no PEM private key found"));
  return key;
}

Result<std::vector<unsigned char>> digest_sign_sha256(EVP_PKEY* key, std::string_view input,
                                                      std::string_view start_fallback) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  // With a null buffer, EVP_DigestSign only reports the largest size the signature may take; the
  // second call signs.
  size_t length = 0;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, bytes, input.size()) != 1)
    return fail(openssl_error(start_fallback));
  std::vector<unsigned char> signature(length);
  if (EVP_DigestSign(context.get(), signature.data(), &length, bytes, input.size()) != 1)
    return fail(openssl_error("signing failed"));
  // A DER signature varies in length: for P-256 the bound is 72 bytes, and a 70-byte result must
  // lose the two unused ones.
  signature.resize(length);
  return signature;
}

}  // namespace bq::net
