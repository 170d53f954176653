#pragma once
// A project folder with a real P-256 key named in its fastlane/.env, and none
// of the key variables in the process environment.
#include <filesystem>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace bq::testing {

inline constexpr const char* asc_key_variables[] = {"APP_STORE_CONNECT_API_KEY_KEY_ID",
                                                    "APP_STORE_CONNECT_API_KEY_ISSUER_ID",
                                                    "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH"};

class AscKeyProject {
 public:
  AscKeyProject() {
    for (const char* name : asc_key_variables) env.unset(name);
    key_path = folder / "AuthKey_KEY123.p8";
    sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
       shell_quoted(key_path.string()));
    sh("openssl pkey -in " + shell_quoted(key_path.string()) + " -pubout -out " +
       shell_quoted((folder / "public.pem").string()));
    write_env(
        "APP_STORE_CONNECT_API_KEY_KEY_ID=KEY123\n"
        "APP_STORE_CONNECT_API_KEY_ISSUER_ID=issuer-9\n"
        "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=" +
        key_path.string() + "\n");
  }
  void write_env(const std::string& text) const {
    write_file(folder.path() / "fastlane" / ".env", text);
  }
  std::filesystem::path public_key() const { return folder / "public.pem"; }
  const std::filesystem::path& dir() const { return folder.path(); }

  TempFolder folder;
  EnvOverrides env;
  std::filesystem::path key_path;
};

}  // namespace bq::testing
