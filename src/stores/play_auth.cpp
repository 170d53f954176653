/*
 * Turns a project's env settings and service-account key file into a Google Play access token, and
 * renews that token for long jobs. The settings give the key's path and the package; the key signs
 * an assertion, which is posted to Google's token endpoint, and the answer gives the token and its
 * lifetime. Reading the key, signing and the exchange block, so authenticate_play runs them
 * together through fetch_token on the blocking pool. Renewal walks the same path again from the
 * folder and App step package kept in PlayAuth.
 */
#include "stores/play_auth.hpp"

#include <fmt/format.h>

#include <utility>

#include "accounts/play_key_files.hpp"
#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/percent.hpp"
#include "core/text.hpp"
#include "net/rs256.hpp"
#include "stores/play_urls.hpp"
#include "stores/store_request.hpp"

namespace bq::stores {

Result<PlayKeySettings> resolve_play_key_settings(const bq::EnvMap& env,
                                                  const std::string& app_package) {
  auto key_path = bq::lookup_env_value(env, "GOOGLE_PLAY_JSON_KEY");
  if (!key_path)
    return fail(
        "Missing GOOGLE_PLAY_JSON_KEY env var.\nSet it to the path of your Google "
        "service-account JSON file in fastlane/.env or export it before launching the app.");
  auto package = bq::lookup_env_value(env, "ANDROID_PACKAGE_NAME");
  // The env value wins, and the App step's package only fills in for it. An empty one counts as
  // not set, so the user gets the text below instead of requests with no package in their URL.
  if (!package && !app_package.empty()) package = app_package;
  if (!package)
    return fail(
        "Cannot determine Android package name.\nSet ANDROID_PACKAGE_NAME in fastlane/.env or "
        "fill in the Android package in the App step.");
  return PlayKeySettings{std::move(*key_path), std::move(*package)};
}

namespace {

// The JSON reader ends its description with the text it read last, which in a
// damaged key file is the private key up to the damage: that part stays out.
std::string without_read_excerpt(std::string message) {
  // Cuts from the marker to the end: "bad value; last read: abc" becomes "bad value". A message
  // without the marker passes through unchanged.
  if (auto excerpt = message.find("; last read: "); excerpt != std::string::npos)
    message.erase(excerpt);
  return message;
}

}  // namespace

Result<ServiceAccount> parse_service_account(std::string_view text, const std::string& path) {
  auto key = accounts::parse_service_account_key(text, path);
  if (!key) return fail(without_read_excerpt(std::move(key.error().message)));
  return ServiceAccount{std::move(key->client_email), std::move(key->private_key)};
}

std::string play_claims_json(std::string_view client_email, std::string_view audience,
                             std::uint64_t issued_at) {
  json::Value claims = json::Value::object();
  claims["iss"] = std::string(client_email);
  claims["scope"] = std::string(play_scope);
  claims["aud"] = std::string(audience);
  // Both times are whole seconds since 1970: issued at 1700000000, the assertion runs out at
  // 1700003600.
  claims["iat"] = issued_at;
  claims["exp"] = issued_at + 3600;
  return compact(claims);
}

Result<std::string> make_play_assertion(const ServiceAccount& account, std::string_view audience,
                                        std::uint64_t issued_at) {
  return net::sign_rs256_jwt(R"({"typ":"JWT","alg":"RS256"})",
                             play_claims_json(account.client_email, audience, issued_at),
                             account.private_key);
}

std::string token_request_body(std::string_view assertion) {
  return "grant_type=" + core::percent_encode("urn:ietf:params:oauth:grant-type:jwt-bearer") +
         "&assertion=" + core::percent_encode(assertion);
}

Result<TokenAnswer> read_token_answer(const std::string& body_json_text) {
  auto answer = json::parse(body_json_text, {.duplicate_keys = json::DuplicateKeys::keep});
  if (!answer)
    return fail("error decoding response body: " + without_read_excerpt(answer.error().message));
  // The lifetime keeps its default of 3600 s when expires_in is missing, negative, fractional or a
  // string. Otherwise it is taken up to a day: 3599 stays 3599, while 100000 becomes 86400.
  TokenAnswer token;
  // JSON that is not an object, such as an array, ends in the same failure as an object whose
  // token is missing or not a string.
  auto found = answer->is_object() ? answer->find("access_token") : answer->end();
  if (!answer->is_object() || found == answer->end() || !found->is_string())
    return fail("No access_token in response: " + compact(*answer));
  token.access_token = found->get<std::string>();
  // Google says how long the token lasts; a job that runs longer fetches another.
  if (auto lifetime = answer->find("expires_in");
      lifetime != answer->end() && lifetime->is_number_unsigned())
    token.lifetime =
        std::chrono::seconds(std::min<std::uint64_t>(lifetime->get<std::uint64_t>(), 86400));
  return token;
}

namespace {

Result<std::uint64_t> seconds_since_epoch() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // Cast to an unsigned number, a negative count would turn into a time far in the future.
  if (since.count() < 0) return fail("the system clock is set before 1970-01-01");
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Marks failures that come after the key file was read: clock, token URL, signing, exchange and
// answer. Trouble with the key file itself is reported without this prefix.
std::unexpected<Error> wrapped(const Error& error) {
  return fail("Authentication failed: " + error.message);
}

}  // namespace

namespace {

// The token request for a key file; failures as authenticate_play reports them. The
// file is read as the Accounts card's check reads it.
Result<StoreRequest> token_request(const std::string& key_path) {
  auto key = accounts::read_service_account_key(key_path);
  if (!key) return fail(without_read_excerpt(std::move(key.error().message)));
  auto account = ServiceAccount{std::move(key->client_email), std::move(key->private_key)};
  auto now = seconds_since_epoch();
  if (!now) return wrapped(now.error());
  auto token_url = google_token_url();
  if (!token_url) return wrapped(token_url.error());
  // The URL the request goes to is also the assertion's audience, so the two have to come from the
  // same lookup.
  auto assertion = make_play_assertion(account, *token_url, *now);
  if (!assertion) return wrapped(assertion.error());
  // No bearer: the assertion is the credential here.
  return StoreRequest{.method = "POST",
                      .url = *token_url,
                      .raw_body = token_request_body(*assertion),
                      .headers = {{"Content-Type", "application/x-www-form-urlencoded"}}};
}

}  // namespace

namespace {

struct FetchedToken {
  TokenAnswer token;
  std::chrono::steady_clock::time_point requested_at;
};

// The key file read, the assertion signed and exchanged: blocking work.
Result<FetchedToken> fetch_token(const std::string& key_path) {
  auto request = token_request(key_path);
  // token_request has already given its errors their final wording, so they are not wrapped a
  // second time.
  if (!request) return std::unexpected(std::move(request.error()));
  // Taken before the exchange, so the computed expiry errs on the early side: asked at 0 s and
  // answered at 4 s with 3600 s, the token counts as expired at 3600 s, not 3604 s. The steady
  // clock keeps changes to the system time out of it.
  auto requested_at = std::chrono::steady_clock::now();
  auto answer = exchange(*request);
  if (!answer) return wrapped(answer.error());
  auto token = read_token_answer(answer->text);
  if (!token) return wrapped(token.error());
  return FetchedToken{std::move(*token), requested_at};
}

}  // namespace

ui::Task<Result<PlayAuth>> authenticate_play(std::filesystem::path project_folder,
                                             std::string app_package) {
  auto settings = resolve_play_key_settings(bq::load_project_env(project_folder), app_package);
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  // The lambda owns a copy of the path, so the blocking work reads nothing from this coroutine's
  // frame.
  auto fetch = [path = settings->key_path] { return fetch_token(path); };
  auto fetched = co_await ui::run_blocking(std::move(fetch));
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  PlayAuth auth;
  auth.access_token = std::move(fetched->token.access_token);
  auth.package = std::move(settings->package);
  auth.project_folder = std::move(project_folder);
  // Kept as it was passed in, not as resolved, so that a renewal weighs it against the env files
  // by the same rule.
  auth.app_step_package = std::move(app_package);
  auth.expires_at = fetched->requested_at + fetched->token.lifetime;
  co_return auth;
}

ui::Task<Result<void>> keep_play_token_fresh(PlayAuth& auth) {
  // A token of 3600 s is left alone for its first 55 minutes; with exactly five minutes left it is
  // renewed. One that lasts five minutes or less is renewed at each call.
  if (std::chrono::steady_clock::now() + std::chrono::minutes(5) < auth.expires_at)
    co_return Result<void>{};
  auto fresh = co_await authenticate_play(auth.project_folder, auth.app_step_package);
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  // Reached only on success, so a failed renewal leaves the held token in place. The package just
  // resolved is dropped: an open edit belongs to the old one, even if the env files have changed
  // since.
  auth.access_token = std::move(fresh->access_token);
  auth.expires_at = fresh->expires_at;
  co_return Result<void>{};
}

}  // namespace bq::stores
