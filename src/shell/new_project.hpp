#pragma once
// Creating a new app project: the slug and bundle id the panel derives, the
// checks of "Create Project", and the minimal Dioxus app written into the folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace bq::shell {

// Same values as the project record's PlatformType.
enum class NewPlatform : std::uint8_t { desktop = 0, ios = 1, android = 2, ios_android = 3 };

// Lower-cased (full mapping), keeping only alphabetic, numeric and "_" characters.
std::string derive_slug(std::string_view app_name);
// "com.veldtorn.{slug}", or "com.company.app" without a slug.
std::string default_bundle_id(std::string_view slug);
// The slug the panel shows as the placeholder source: the typed slug (trimmed)
// when there is one, else the one derived from the name.
std::string placeholder_slug(std::string_view typed_slug, std::string_view app_name);

struct NewProjectForm {
  std::string app_name;
  std::string slug;
  std::string bundle_id;
  NewPlatform platform = NewPlatform::ios_android;
  std::optional<std::filesystem::path> parent_dir;
};

// The checked values of a form, ready to be written.
struct NewProject {
  std::filesystem::path dir;
  std::string app_name;
  std::string slug;
  std::string bundle_id;
  NewPlatform platform = NewPlatform::ios_android;
};

// The panel's checks, in order; the error is the text for its error line.
[[nodiscard]] Result<NewProject> check_new_project(const NewProjectForm& form);

// Writes Cargo.toml, Dioxus.toml, src/main.rs, a missing .gitignore and, for iOS,
// Entitlements.plist and build_number.txt. The texts are escaped for each file.
[[nodiscard]] Result<void> scaffold_new_project(const std::filesystem::path& dir,
                                                std::string_view app_name, std::string_view slug,
                                                std::string_view bundle_id, NewPlatform platform);

// "Create Project": the checks, the scaffold, then a fresh brightquay.json (a
// failed save of it prints its own line and does not stop the creation). Gives
// the new project's folder, or the text for the panel's error line.
[[nodiscard]] Result<std::filesystem::path> create_project(const NewProjectForm& form);

// Escapes for the generated files (ordinary text comes out unchanged).
std::string toml_string_content(std::string_view text);
std::string xml_text(std::string_view text);
std::string rsx_string_content(std::string_view text);

}  // namespace bq::shell
