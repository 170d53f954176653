#pragma once
// Files with secrets that git tracks in a project, and how to stop tracking them.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/check_row.hpp"

namespace bq::accounts {

inline constexpr std::string_view secrets_block_marker =
    "# Secrets — never commit (added by Brightquay)";

// Paths as git prints them, in git's order; empty when git cannot tell.
std::vector<std::string> list_tracked_secret_files(const std::filesystem::path& folder);
bool is_secret_file(const std::filesystem::path& folder, const std::string& path);

// Lists the files in the project's .gitignore under the marker line, then removes
// them from git's index; the files stay on disk.
[[nodiscard]] Result<void> untrack_secret_files(const std::filesystem::path& folder,
                                                const std::vector<std::string>& files);

std::vector<CheckRow> secret_file_rows(const std::vector<std::string>& files);

}  // namespace bq::accounts
