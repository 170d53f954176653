#pragma once
// The newest built bundles of a project, and the checks that tell whether each
// will be accepted by its store. Problems are rows that are not ok, never errors.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/check_row.hpp"
#include "project/project_state.hpp"

namespace bq::builds {

struct BundleFile {
  std::filesystem::path path;
  std::filesystem::file_time_type modified;
  std::uint64_t size = 0;
  bool operator==(const BundleFile&) const = default;
};

struct NewestBundles {
  std::optional<BundleFile> ipa;
  std::optional<BundleFile> aab;
  std::optional<BundleFile> apk;
  bool operator==(const NewestBundles&) const = default;
};

// Not recursive; a folder that cannot be listed has no bundles.
NewestBundles find_newest_bundles(const std::filesystem::path& folder);

// The record's android_key_alias trimmed, else its project_slug trimmed.
std::string effective_key_alias(const ProjectState& project);

// Resolves the upload key and compares the bundle's signer with it.
std::vector<CheckRow> verify_aab_task(const std::filesystem::path& project_folder,
                                      const std::string& settings_keystore_path,
                                      const ProjectState& project,
                                      const std::filesystem::path& aab);

std::vector<CheckRow> verify_aab(const std::filesystem::path& aab,
                                 const std::filesystem::path& project_folder,
                                 const std::string& project_slug, const std::string& package,
                                 const std::optional<std::string>& expected_fingerprint);

std::vector<CheckRow> verify_ipa(const std::filesystem::path& ipa, const std::string& bundle_id);
inline std::vector<CheckRow> verify_ipa_task(const std::filesystem::path& ipa,
                                             const std::string& bundle_id) {
  return verify_ipa(ipa, bundle_id);
}

// The version text and build number in an IPA's Info.plist.
std::optional<std::pair<std::string, std::uint32_t>> read_ipa_versions(
    const std::filesystem::path& ipa);

}  // namespace bq::builds
