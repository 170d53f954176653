#pragma once
// The encrypted backup of the keys folder (and of an upload keystore kept
// elsewhere), and whether the last one still covers the keys.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "settings/settings.hpp"

namespace bq::accounts {

struct BackupState {
  enum class Kind { NoBackup, KeysChanged, Current };
  Kind kind = Kind::NoBackup;
  std::string last_backup_at;  // the stamp, for KeysChanged and Current
  bool operator==(const BackupState&) const = default;
};

// The keys folder, then the upload keystore when it lies outside that folder.
std::vector<std::filesystem::path> backup_items(const Settings& settings);

// The latest write time of the items (a folder by its direct entries).
std::optional<std::chrono::system_clock::time_point> newest_modification_time(
    const std::vector<std::filesystem::path>& items);

BackupState backup_state(const Settings& settings);

// tar piped into openssl (AES-256-CBC, PBKDF2, salt), the password only in
// BRIGHTQUAY_BKP. Written beside `output` and moved over it only on success.
// Links are archived as what they point to; one that leads nowhere (or in a
// loop) fails the export, with tar's reason when openssl gives none.
[[nodiscard]] Result<void> export_encrypted_backup(const std::vector<std::filesystem::path>& items,
                                                   const std::filesystem::path& output,
                                                   const std::string& password);

}  // namespace bq::accounts
