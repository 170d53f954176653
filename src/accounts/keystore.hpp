#pragma once
// The Android upload keystore through the JDK's keytool, and its password in the
// credential store. Passwords reach keytool only through BRIGHTQUAY_KSP.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/process.hpp"

namespace bq::accounts {

// The name the user knows the credential store by, as the rows and errors show it.
inline constexpr std::string_view credential_store_name = "the system keyring";
inline constexpr std::string_view credential_service = "Brightquay";

// Runs a tool to completion: its standard output, or the first meaningful line of
// what it printed (without keytool's "keytool error: " prefix). Also used for git.
[[nodiscard]] Result<std::string> run_keytool(const platform::Command& command);

[[nodiscard]] Result<std::vector<std::string>> list_key_aliases(
    const std::filesystem::path& keystore, const std::string& password);

// Creates the key (and the keystore when missing) and exports its certificate
// beside the keystore; returns the certificate's path. The keystore is replaced
// whole once keytool has finished, so a failure or a kill leaves it as it was.
[[nodiscard]] Result<std::filesystem::path> create_upload_key(const std::filesystem::path& keystore,
                                                              const std::string& alias,
                                                              const std::string& password,
                                                              const std::string& dname);

[[nodiscard]] Result<std::string> key_sha256_fingerprint(const std::filesystem::path& keystore,
                                                         const std::string& alias,
                                                         const std::string& password);

std::string upload_key_dname(std::string_view name, std::string_view organisation,
                             std::string_view country);
std::string strip_dn_commas(std::string_view text);

std::string keystore_credential_user(const std::filesystem::path& keystore);
std::optional<std::string> read_keystore_password(const std::string& user);
[[nodiscard]] Result<void> store_keystore_password(const std::string& user,
                                                   const std::string& password);

// Blocking tasks of the upload key card: both return the message to show.
[[nodiscard]] Result<std::string> save_keystore_password_task(const std::filesystem::path& keystore,
                                                              const std::string& password,
                                                              const std::string& alias);
[[nodiscard]] Result<std::string> create_upload_key_task(const std::filesystem::path& keystore,
                                                         const std::string& alias,
                                                         const std::string& password,
                                                         const std::string& dname);

std::vector<std::filesystem::path> find_keystore_candidates(
    const std::vector<std::filesystem::path>& folders);
bool is_keystore_candidate(const std::filesystem::path& path);

}  // namespace bq::accounts
