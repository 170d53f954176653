#pragma once
// The Google Play access token of a project's service account: an RS256
// assertion exchanged at Google's token endpoint (JWT bearer grant).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "project/env_files.hpp"
#include "ui/task.hpp"

namespace bq::stores {

struct PlayAuth {
  std::string access_token;
  std::string package;
  // What it was made from, so that a job that outlives the token gets a new one.
  std::filesystem::path project_folder;
  std::string app_step_package;
  std::chrono::steady_clock::time_point expires_at;
};

struct PlayKeySettings {
  std::string key_path;
  std::string package;
};

struct ServiceAccount {
  std::string client_email;
  std::string private_key;
};

// GOOGLE_PLAY_JSON_KEY, and ANDROID_PACKAGE_NAME over the App step's package.
[[nodiscard]] Result<PlayKeySettings> resolve_play_key_settings(const bq::EnvMap& env,
                                                                const std::string& app_package);

// client_email and private_key of a key file's text (read from `path`).
[[nodiscard]] Result<ServiceAccount> parse_service_account(std::string_view text,
                                                           const std::string& path);

// {"iss":…,"scope":…,"aud":…,"iat":…,"exp":…} in that order, exp = iat + 3600.
std::string play_claims_json(std::string_view client_email, std::string_view audience,
                             std::uint64_t issued_at);

// The signed assertion; failures are the signer's texts ("Invalid private key: {}", …).
[[nodiscard]] Result<std::string> make_play_assertion(const ServiceAccount& account,
                                                      std::string_view audience,
                                                      std::uint64_t issued_at);

// grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion={}
std::string token_request_body(std::string_view assertion);

struct TokenAnswer {
  std::string access_token;
  std::chrono::seconds lifetime{3600};
};
// The answer's access_token; without one "No access_token in response: {}".
[[nodiscard]] Result<TokenAnswer> read_token_answer(const std::string& body_json_text);

// Reads the env files and the key file afresh and fetches a new token.
ui::Task<Result<PlayAuth>> authenticate_play(std::filesystem::path project_folder,
                                             std::string app_package);

// A new token when the one held has less than five minutes left; the package stays.
ui::Task<Result<void>> keep_play_token_fresh(PlayAuth& auth);

}  // namespace bq::stores
