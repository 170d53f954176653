#pragma once
// The four bash build scripts written into the top of a project before every
// build: for a Mac user to run by hand, for the build job to run when the user
// keeps one as their own, and for the project scan to read values back from.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace bq::builds {

// Script order.
inline constexpr std::array<std::string_view, 4> build_script_names = {
    "build_ios_distribution.sh",
    "build_android_release.sh",
    "build_android.sh",
    "build_apk.sh",
};

inline constexpr std::string_view build_script_marker =
    "# Written by Brightquay before each build — edits here are replaced.";

struct BuildScriptValues {
  std::filesystem::path project_folder;
  std::string app_name;
  std::string slug;
  std::string ios_bundle_id;
  std::string android_package;
  std::string apple_identity;
  std::string provisioning_profile;
  std::string version;
  std::uint32_t ios_build_number = 0;
  std::uint32_t android_version_code = 0;
};

// "com.example." and the slug with its first character upper-cased (full
// Unicode mapping): the package a freshly generated dx project carries.
std::string default_dx_package(std::string_view slug);

// A value that a script cannot carry on one line (a line break or NUL) fails
// with a message naming the field and the step that fixes it.
Result<void> check_script_values(const BuildScriptValues& values);

// The script's text with the marker as its second line; an unknown name gives "".
std::string render_build_script(std::string_view name, const BuildScriptValues& values);

// Writes each script the program owns (no file yet, one that carries the product
// word, or one of the two legacy scripts while another script is marked, when it
// is that script's template filled with other values as an older release wrote
// it) and gives the names written, in script order. Fails when
// check_script_values does, before any file is touched, or with the error of
// the first script that cannot be written.
Result<std::vector<std::string>> write_build_scripts(const BuildScriptValues& values);

// A script that exists and does not carry the product word: the user's own.
bool is_users_build_script(const std::filesystem::path& file);

namespace detail {
// For the inside of "...": \ " $ and ` get a backslash.
std::string shell_double_quoted(std::string_view value);
// For a basic regular expression with "/" as delimiter, inside '...'.
std::string sed_pattern(std::string_view value);
// For the replacement of s/.../.../, inside '...'.
std::string sed_replacement(std::string_view value);
}  // namespace detail

}  // namespace bq::builds
