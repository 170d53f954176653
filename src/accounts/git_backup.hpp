#pragma once
// Whether the project's source code is backed up: in git, with a remote, pushed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bq::accounts {

struct GitBackupStatus {
  bool is_repo = false;
  // Shown to the user, so any user information in the address is removed.
  std::optional<std::string> remote;
  bool has_upstream = false;
  std::uint32_t ahead = 0;
  std::uint32_t uncommitted = 0;
  std::string last_commit;
  bool operator==(const GitBackupStatus&) const = default;
};

// git's standard output trimmed, or nullopt when git cannot start or fails.
std::optional<std::string> run_git(const std::filesystem::path& folder,
                                   const std::vector<std::string>& args);

GitBackupStatus probe_git_backup(const std::filesystem::path& folder);
std::string describe_git_backup(const GitBackupStatus& status);

// "https://user:token@host/x.git" becomes "https://host/x.git"; scp-like
// addresses ("git@host:x.git") and plain names stay as they are.
std::string without_user_info(const std::string& address);

}  // namespace bq::accounts
