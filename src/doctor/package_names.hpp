#pragma once
// Places in a project that name another Android package than the App step's.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace bq::doctor {

struct PackagePlace {
  std::filesystem::path file;  // the project folder joined with the file's path in it
  std::size_t line = 0;        // from 1
  std::string package;
  bool operator==(const PackagePlace&) const = default;
};

// Source files of src/ first (in walk order), then .env; never fails.
std::vector<PackagePlace> scan_package_names(const std::filesystem::path& project,
                                             const std::string& expected);

// Rewrites each listed file so its places name `package`; the number of files written.
[[nodiscard]] Result<std::size_t> apply_package_name_fix(const std::string& package,
                                                         const std::vector<PackagePlace>& places);

// Appends the ".rs" files under `folder`, depth first; folder links are followed once.
void collect_rs_files(const std::filesystem::path& folder,
                      std::vector<std::filesystem::path>& files);

// The longest prefix of ASCII letters, digits, "." and "_".
std::string_view take_package_chars(std::string_view text);

}  // namespace bq::doctor
