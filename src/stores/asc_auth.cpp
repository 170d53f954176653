/*
 * Turns a project's App Store Connect settings into a signed ES256 bearer token. make_asc_token
 * reads the settings, loads the key text through ui::run_blocking and passes both to sign_asc_jwt,
 * which adds the current time and calls sign_asc_jwt_at. There the header and the payload from
 * asc_claims_json are signed, and signing errors are reworded. Nothing is kept between calls, so a
 * changed setting or key file takes effect with the next token.
 */
#include "stores/asc_auth.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "net/jwt.hpp"
#include "project/env_files.hpp"
#include "stores/store_request.hpp"

// GCC 12 takes the coroutine frames' own allocator for a mismatched one here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace bq::stores {
namespace {

// A .p8 key is a few hundred bytes; a path from a project may name anything.
Result<std::string> read_key_text(const std::string& path) {
  auto text = core::read_regular_file(path, 64 * 1024);
  if (!text) return std::unexpected(std::move(text.error()));
  // A binary file ends here with a plain read error instead of reaching the signer as key text.
  if (!core::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  return text;
}

std::string without_prefix(std::string text, std::string_view prefix) {
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  return text;
}

}  // namespace

Result<AscCredentials> read_asc_credentials(const std::filesystem::path& project) {
  auto env = bq::load_project_env(project);
  AscCredentials out;
  // Pairs run in order and the first gap returns, so with both the key id and the path unset the
  // error names the key id alone.
  for (auto [name, field] : {std::pair{"APP_STORE_CONNECT_API_KEY_KEY_ID", &out.key_id},
                             std::pair{"APP_STORE_CONNECT_API_KEY_ISSUER_ID", &out.issuer_id},
                             std::pair{"APP_STORE_CONNECT_API_KEY_KEY_FILEPATH", &out.key_path}}) {
    auto value = bq::lookup_env_value(env, name);
    if (!value) return fail(std::string("Missing ") + name + " in .env");
    *field = std::move(*value);
  }
  return out;
}

ui::Task<Result<std::string>> make_asc_token(std::filesystem::path project) {
  auto credentials = read_asc_credentials(project);
  if (!credentials) co_return std::unexpected(std::move(credentials.error()));
  // The lambda owns a copy of the path, so the work holds no reference into this coroutine's
  // frame.
  auto read = [path = credentials->key_path] { return read_key_text(path); };
  auto pem = co_await ui::run_blocking(std::move(read));
  if (!pem)
    co_return fail("Cannot read .p8 key at " + credentials->key_path + ": " + pem.error().message);
  auto token = sign_asc_jwt(credentials->key_id, credentials->issuer_id, *pem);
  if (!token) co_return fail("JWT error: " + token.error().message);
  co_return token;
}

std::string asc_claims_json(const std::string& issuer_id, std::uint64_t now) {
  json::Value claims = json::Value::object();
  claims["iss"] = issuer_id;
  claims["iat"] = now;
  claims["exp"] = now + asc_token_lifetime_s;
  claims["aud"] = "appstoreconnect-v1";
  return compact(claims);
}

Result<std::string> sign_asc_jwt(const std::string& key_id, const std::string& issuer_id,
                                 const std::string& pem) {
  return sign_asc_jwt_at(key_id, issuer_id, pem, core::utc_now_seconds());
}

Result<std::string> sign_asc_jwt_at(const std::string& key_id, const std::string& issuer_id,
                                    const std::string& pem, std::uint64_t now) {
  json::Value header = json::Value::object();
  header["typ"] = "JWT";
  header["alg"] = "ES256";
  header["kid"] = key_id;
  auto token = net::sign_jwt(net::JwtAlgorithm::ES256, compact(header),
                             asc_claims_json(issuer_id, now), pem);
  if (token) return token;
  const std::string& message = token.error().message;
  // Swaps the signer's prefix for one about the .p8 file: "Invalid key: bad PEM" turns into
  // "Invalid .p8 key: bad PEM". A message with neither known prefix is kept whole behind "JWT
  // encode error: ".
  if (message.starts_with("Invalid key: "))
    return fail("Invalid .p8 key: " + without_prefix(message, "Invalid key: "));
  return fail("JWT encode error: " + without_prefix(message, "Sign error: "));
}

}  // namespace bq::stores
