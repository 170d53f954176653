#pragma once
// The recent-projects list kept in the settings: newest first, each folder once.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace bq::shell {

inline constexpr std::size_t max_recent_projects = 8;

// Equal as paths: repeated "/", a trailing "/" and "." parts make no difference.
bool same_folder(const std::string& a, const std::string& b);

// `path` moved to the front, other entries for it dropped, cut to 8.
std::vector<std::string> with_recent_project(std::vector<std::string> recent,
                                             const std::string& path);

// The last component of a stored path ("" for "/").
std::string folder_name(const std::string& path);

}  // namespace bq::shell
