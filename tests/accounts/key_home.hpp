#pragma once
// A home folder of the test's own, with none of the store-key variables set in
// the process environment unless a test sets them.
#include <gtest/gtest.h>

#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace bq::testing {

class KeyHome : public ::testing::Test {
 protected:
  void SetUp() override {
    m_env.set("HOME", home.path().string());
    for (auto name : {"XDG_CONFIG_HOME", "XDG_DOWNLOAD_DIR", "APP_STORE_CONNECT_API_KEY_KEY_ID",
                      "APP_STORE_CONNECT_API_KEY_ISSUER_ID",
                      "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH", "GOOGLE_PLAY_JSON_KEY"})
      m_env.unset(name);
  }
  void set_env(const std::string& name, const std::string& value) { m_env.set(name, value); }

  TempFolder home;
  TempFolder project;

 private:
  EnvOverrides m_env;
};

inline const char* const p8_text =
    "-----BEGIN PRIVATE KEY-----\nMIGTAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBHkwdwIBAQQg\n"
    "-----END PRIVATE KEY-----\n";

inline std::string service_account_json(const std::string& email,
                                        const std::string& project_id = "my-app") {
  return "{\"type\": \"service_account\", \"project_id\": \"" + project_id +
         "\", \"private_key_id\": \"0123456789abcdef0123456789abcdef01234567\", "
         "\"private_key\": \"-----BEGIN PRIVATE KEY-----\\nabc\\n-----END PRIVATE KEY-----\\n\", "
         "\"client_email\": \"" +
         email + "\"}";
}

}  // namespace bq::testing
