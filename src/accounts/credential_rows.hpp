#pragma once
// Whether a project's env files name its two store keys.
#include <filesystem>
#include <string>
#include <vector>

#include "core/check_row.hpp"
#include "project/env_files.hpp"

namespace bq::accounts {

struct CredentialStatus {
  std::vector<CheckRow> apple;   // "Key ID", "Issuer ID", "Private key (.p8)"
  std::vector<CheckRow> google;  // "Service-account JSON"
  bool operator==(const CredentialStatus&) const = default;
};

// Looks only at the names and whether the named files exist; never fails.
CredentialStatus credential_status_rows(const std::filesystem::path& project_folder);

CheckRow credential_file_row(const bq::EnvMap& env, const std::string& label,
                             const std::string& name);

}  // namespace bq::accounts
