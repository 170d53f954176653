/*
 * Opens a project folder as a record: it loads the stored record, fills blank fields from the
 * project's build files, then supplies defaults for the version, the build numbers and the
 * profile. Small line readers pick single values out of TOML, shell and Appfile text without
 * parsing the whole format. The scan has to precede the defaults, because the profile is matched
 * against the iOS bundle id that the scan may just have found. The steps report whether they
 * changed the record, and that decides if it needs saving.
 */
#include "workspace/project_scan.hpp"

#include <charconv>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "doctor/profiles.hpp"
#include "project/env_files.hpp"
#include "project/project_file.hpp"

namespace bq {
namespace {

namespace fs = std::filesystem;

bool is_blank(std::string_view text) {
  return core::trim(text).empty();
}

// A missing, unreadable or non-UTF-8 file reads as empty.
std::string read_text(const fs::path& file) {
  auto bytes = core::read_regular_file(file, 16 * 1024 * 1024);
  if (!bytes || !core::is_valid_utf8(*bytes)) return {};
  return std::move(*bytes);
}

// With the error_code overload a path that cannot be examined counts as no folder instead of
// throwing.
bool folder_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Names read from the project's files become folder names here only when they are
// one plain component.
using core::is_plain_component;

// A folder that cannot be opened gives an empty list, and a read error on the way ends the walk
// with the names found so far.
std::vector<std::string> entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(core::lossy_utf8(it->path().filename().string()));
  }
  return names;
}

// Directory order is unspecified, so callers should not rely on which folder comes first. The scan
// asks just whether a name is among them, or whether there is exactly one.
std::vector<fs::path> release_dirs(const fs::path& dx_folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(dx_folder, ec);
  if (ec) return found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (has_release_dir(it->path())) found.push_back(it->path());
  }
  return found;
}

using Candidate = std::optional<std::string>;

// The order of the list is the priority. Blank text is passed over like a missing value, and the
// winner is returned untrimmed.
Candidate first_non_blank(std::initializer_list<Candidate> candidates) {
  for (const auto& candidate : candidates)
    if (candidate && !is_blank(*candidate)) return candidate;
  return std::nullopt;
}

Candidate env_value(const bq::EnvMap& env, const std::string& name) {
  auto found = env.find(name);
  if (found == env.end()) return std::nullopt;
  return found->second;
}

// No last number gives 1, and 41 gives 42. The maximum, 4294967295, stays as it is: adding 1 would
// wrap to 0, which fill_version_defaults takes as not set.
std::uint32_t next_number(std::optional<std::uint32_t> last) {
  if (!last) return 1;
  return *last == std::numeric_limits<std::uint32_t>::max() ? *last : *last + 1;
}

}  // namespace

// Looks at one line at a time, with `inside` remembering whether the last header seen was the
// wanted one. In section "package", the line `name = "shop" # crate` gives `shop`: the comment is
// cut first, then the spaces, then the quotes.
std::optional<std::string> read_toml_value(std::string_view text, std::string_view section,
                                           std::string_view key) {
  const std::string header = fmt::format("[{}]", section);
  bool inside = false;
  std::optional<std::string> result;
  core::for_each_line(text, [&](std::string_view raw) {
    auto line = core::trim(raw);
    if (line.starts_with('[')) {
      inside = line == header;
      return false;
    }
    auto eq = line.find('=');
    if (eq == std::string_view::npos || !inside) return false;
    if (core::trim(line.substr(0, eq)) != key) return false;
    auto value = line.substr(eq + 1);
    value = value.substr(0, value.find('#'));
    value = core::strip_char(core::trim(value), '"');
    // An empty value leaves the result unset, yet the key counts as found, so the caller moves on
    // to its next source.
    if (!value.empty()) result = std::string(value);
    return true;
  });
  return result;
}

// Takes a plain assignment at the start of a trimmed line.
std::optional<std::string> read_shell_var(std::string_view text, std::string_view name) {
  const std::string prefix = fmt::format("{}=", name);
  std::optional<std::string> result;
  core::for_each_line(text, [&](std::string_view raw) {
    auto line = core::trim(raw);
    if (!line.starts_with(prefix)) return false;
    auto value = line.substr(prefix.size());
    // In shell a # opens a comment only at the start of a word, so `a#b` is kept whole.
    value = value.substr(0, value.find(" #"));
    value = core::strip_char(core::strip_char(core::trim(value), '"'), '\'');
    // A value with $ or a brace depends on running the script, so the line is passed over and a
    // later one may still match. After `VERSION=$1`, the line `VERSION=2.1.0` gives 2.1.0.
    if (value.empty() || value.find_first_of("${") != std::string_view::npos) return false;
    result = std::string(value);
    return true;
  });
  return result;
}

// Accepts both call forms, `key("value")` and `key "value"`, with either kind of quote.
std::optional<std::string> read_appfile_value(std::string_view text, std::string_view key) {
  std::optional<std::string> result;
  core::for_each_line(text, [&](std::string_view raw) {
    auto line = core::trim(raw);
    // The size test guards the read of line[key.size()] below, and the character there keeps a
    // longer name that merely starts with the key from matching.
    if (!line.starts_with(key) || line.size() == key.size()) return false;
    if (char next = line[key.size()]; next != '(' && next != ' ') return false;
    auto quote = line.find_first_of("'\"");
    if (quote == std::string_view::npos) return false;
    auto value = line.substr(quote + 1);
    value = value.substr(0, value.find_first_of("'\""));
    if (!value.empty()) result = std::string(value);
    return true;
  });
  return result;
}

// Ignores sections. A key with an empty value gives an empty string rather than nothing, so
// callers have to validate what they get.
std::optional<std::string> read_key_anywhere(std::string_view text, std::string_view key) {
  std::optional<std::string> result;
  core::for_each_line(text, [&](std::string_view line) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos || core::trim(line.substr(0, eq)) != key) return false;
    result = std::string(core::strip_char(core::trim(line.substr(eq + 1)), '"'));
    return true;
  });
  return result;
}

bool has_release_dir(const fs::path& entry) {
  return folder_exists(entry / "release");
}

// Fills only fields that are blank, so what the user entered survives a later open. Returns
// whether any field was filled.
bool scan_project_files(ProjectState& state, const fs::path& folder) {
  // Taken before the fills below, which would make these fields non-blank.
  const bool fresh = is_blank(state.app_name) && is_blank(state.project_slug) &&
                     is_blank(state.ios_bundle_id) && is_blank(state.android_bundle_id);

  const std::string dioxus = read_text(folder / "Dioxus.toml");
  const std::string cargo = read_text(folder / "Cargo.toml");
  const std::string ios_script = read_text(folder / "build_ios_distribution.sh");
  const std::string android_script = read_text(folder / "build_android_release.sh");
  const std::string appfile = read_text(folder / "fastlane" / "Appfile");
  const bq::EnvMap env = bq::load_env_map({folder / ".env", folder / "fastlane" / ".env"});

  const auto built = release_dirs(folder / "target" / "dx");
  const auto package = read_toml_value(cargo, "package", "name");

  // The package name is preferred when nothing is built yet or a built folder bears it. For
  // package "shop", a single built folder "shop-app" gives "shop-app"; two built folders "a" and
  // "b" decide nothing, so "shop" is used after all.
  Candidate package_named_folder;
  if (package && (built.empty() || std::ranges::any_of(built, [&](const fs::path& entry) {
                    return entry.filename() == *package;
                  })))
    package_named_folder = package;
  Candidate single_folder;
  if (built.size() == 1) single_folder = core::lossy_utf8(built.front().filename().string());
  const auto app_folder = first_non_blank({package_named_folder, single_folder, package});

  // The name may come from Cargo.toml, so one such as "../x" must not lead out of the build
  // folder. Without a release path the Gradle text stays empty and the built platform folders do
  // not count as signs below.
  const std::optional<fs::path> release =
      app_folder && is_plain_component(*app_folder)
          ? std::optional<fs::path>(folder / "target" / "dx" / *app_folder / "release")
          : std::nullopt;
  const std::string gradle =
      release ? read_text(*release / "android" / "app" / "app" / "build.gradle.kts")
              : std::string();

  // One id for both platforms, so it comes last in both lists, after the platform's own sources.
  const auto dioxus_bundle_id =
      first_non_blank({read_toml_value(dioxus, "bundle", "identifier"),
                       read_toml_value(dioxus, "mobile", "bundle_identifier")});
  const auto names = entry_names(folder);

  const auto app_name = first_non_blank({
      read_shell_var(ios_script, "DISPLAY_NAME"),
      read_toml_value(dioxus, "mobile", "title"),
      read_toml_value(dioxus, "bundle", "name"),
      read_shell_var(ios_script, "APP_NAME"),
      read_toml_value(dioxus, "application", "name"),
  });
  const auto ios_bundle_id = first_non_blank({
      read_shell_var(ios_script, "BUNDLE_ID"),
      read_appfile_value(appfile, "app_identifier"),
      env_value(env, "APP_IDENTIFIER"),
      dioxus_bundle_id,
  });
  const auto android_package = first_non_blank({
      bq::read_setting_value(gradle, "applicationId"),
      env_value(env, "ANDROID_PACKAGE_NAME"),
      read_appfile_value(appfile, "package_name"),
      read_shell_var(android_script, "NEW_PACKAGE"),
      read_toml_value(dioxus, "android", "package"),
      dioxus_bundle_id,
  });
  auto version = first_non_blank({
      read_shell_var(ios_script, "VERSION"),
      read_toml_value(dioxus, "mobile.ios", "version"),
      read_toml_value(dioxus, "android", "version_name"),
      read_shell_var(android_script, "V_NAME"),
  });
  // Checked after the choice: an invalid winner is dropped and the sources below it are not tried.
  if (version && !is_valid_version(*version)) version.reset();

  // Any one sign is enough for a platform. A script counts when read_text returned some text, so
  // an unreadable one is no sign.
  auto any_name = [&](auto&& test) { return std::ranges::any_of(names, test); };
  const bool ios = (release && folder_exists(*release / "ios")) ||
                   any_name([](const std::string& n) { return n.ends_with(".ipa"); }) ||
                   !ios_script.empty() ||
                   any_name([](const std::string& n) { return n == "Entitlements.plist"; });
  const bool android =
      (release && folder_exists(*release / "android")) ||
      any_name([](const std::string& n) { return n.ends_with(".aab") || n.ends_with(".apk"); }) ||
      !android_script.empty();

  bool changed = false;
  auto fill = [&](std::string& field, const Candidate& value) {
    if (is_blank(field) && value) {
      field = *value;
      changed = true;
    }
  };
  fill(state.app_name, app_name);
  fill(state.project_slug, app_folder);
  fill(state.ios_bundle_id, ios_bundle_id);
  fill(state.android_bundle_id, android_package);

  // A record that already had a name or id keeps its platform and version. In a fresh one the
  // platform is set only if the signs point to a single platform; with both or neither the loaded
  // value stays.
  if (fresh && changed) {
    if (ios && !android) state.platform_type = PlatformType::Ios;
    if (android && !ios) state.platform_type = PlatformType::Android;
    if (version && *version != state.version) state.version = *version;
  }
  return changed;
}

// A blank version and a zero number mean not set; other values are left alone.
bool fill_version_defaults(ProjectState& state, const fs::path& folder, const Settings& settings) {
  const std::string dioxus = read_text(folder / "Dioxus.toml");
  bool changed = false;

  if (is_blank(state.version)) {
    // Tries the project's version name, then the one in the settings, and ends at 1.0.0 if neither
    // is valid, so the version is valid after this block.
    auto name = read_key_anywhere(dioxus, "version_name");
    state.version = name && is_valid_version(*name) ? *name : settings.ios_short_version;
    if (!is_valid_version(state.version)) state.version = "1.0.0";
    changed = true;
  }
  // The file is read as the last number used: 7 gives 8, and a missing file gives 1.
  if (state.ios_build_number == 0) {
    auto text = read_text(folder / "build_number.txt");
    state.ios_build_number = next_number(core::parse_u32(core::trim(text)));
    changed = true;
  }
  if (state.android_version_code == 0) {
    auto code = read_key_anywhere(dioxus, "version_code");
    state.android_version_code = next_number(code ? core::parse_u32(*code) : std::nullopt);
    changed = true;
  }
  // The profile in the settings is shared by projects, so it is taken over only if it can be read
  // and its app id fits this project's bundle id.
  if (state.provisioning_profile.empty() && !settings.provisioning_profile.empty()) {
    auto profile = doctor::read_provisioning_profile(settings.provisioning_profile);
    if (profile && doctor::profile_app_id_matches(profile->app_id, state.ios_bundle_id)) {
      state.provisioning_profile = settings.provisioning_profile;
      changed = true;
    }
  }
  return changed;
}

// Writes nothing to disk itself; the caller has to act on needs_save.
LoadedProject open_project(const fs::path& project_folder, const Settings& settings) {
  auto [state, moved] = load_project_record(project_folder);
  const bool scanned = scan_project_files(state, project_folder);
  // Both results are stored before they are combined. Calls placed inside the || would be skipped
  // as soon as an earlier operand was true.
  const bool defaulted = fill_version_defaults(state, project_folder, settings);
  return {std::move(state), moved || scanned || defaulted};
}

// Saves on the calling thread and ignores a failure, so the caller gets the opened state even if
// it could not be written.
ProjectState open_project_state(const fs::path& project_folder, const Settings& settings) {
  auto opened = open_project(project_folder, settings);
  // An unreadable file there is set aside by the save before it is replaced.
  if (opened.needs_save) (void)save_project_state(project_folder, opened.state);
  return std::move(opened.state);
}

}  // namespace bq
