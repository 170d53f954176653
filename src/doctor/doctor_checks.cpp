/*
 * Builds the doctor's rows by probing the machine and the project. The dx row comes first and is
 * the only one for a platform that does not target Android. Otherwise run_doctor_checks first
 * gathers its facts (Dioxus.toml, SDK folders, Gradle and Java, Rust targets) and then turns them
 * into rows in a fixed order. Failures met on the way are worded into a row's detail, and a row
 * may carry a FixAction that is only described here, not run.
 */
#include "doctor/doctor_checks.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "doctor/dioxus_toml.hpp"
#include "doctor/dioxus_version.hpp"
#include "doctor/java_for_builds.hpp"
#include "doctor/report_command.hpp"
#include "platform/environment.hpp"
#include "project/env_files.hpp"
#include "toolchain/tool_paths.hpp"

namespace bq::doctor {

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// A project file the checks read: at most this much, and only a regular file.
constexpr std::size_t max_dioxus_toml_bytes = 4 * 1024 * 1024;

// A missing Dioxus.toml stands for dx's defaults (the empty text); one that is
// there but cannot be read is an error, so that its row never reads as fine.
Result<std::string> read_dioxus_toml(const std::filesystem::path& project) {
  auto file = project / "Dioxus.toml";
  std::error_code ec;
  // Only a path that surely does not exist counts as missing. Another status failure, such as a
  // folder that may not be entered, goes on to the read, whose error then reaches the row.
  if (std::filesystem::status(file, ec).type() == std::filesystem::file_type::not_found)
    return std::string();
  auto text = core::read_regular_file(file, max_dioxus_toml_bytes);
  if (!text) return fail(fmt::format("Dioxus.toml could not be read: {}", text.error().message));
  return text;
}

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// Compares the version dx reports with the one Cargo.lock pins. The versions are compared as text,
// so they must be identical to match.
DoctorRow dx_row(const std::filesystem::path& project) {
  platform::Command command;
  command.program = toolchain::find_dx().string();
  command.args = {"--version"};
  auto dx = parse_dx_version(run_hidden_capture(std::move(command)));
  std::optional<std::string> used;
  if (auto lock = core::read_file(project / "Cargo.lock"))
    used = read_dioxus_version_from_lock(*lock);

  DoctorRow row;
  row.group = "Tools";
  if (auto* dioxus = std::get_if<DxDioxus>(&dx)) {
    row.label = "dx matches the project";
    // Without a pinned version there is nothing to compare, so the row passes and shows only dx's
    // own version.
    if (used && *used != dioxus->version) {
      row.detail = fmt::format(
          "dx is {}, the project uses dioxus {} — dx refuses to bundle a different version",
          dioxus->version, *used);
      // The fix carries dx's version, not the project's: with dx 0.7.1 and a project on 0.7.0, the
      // project is moved to 0.7.1 and dx stays as it is.
      row.fix = FixUseDioxus{dioxus->version};
    } else {
      row.ok = true;
      row.detail = fmt::format("dx {}{}", dioxus->version,
                               used ? fmt::format(" · dioxus {}", *used) : std::string());
    }
  } else if (auto* foreign = std::get_if<DxForeign>(&dx)) {
    row.label = "Dioxus CLI (dx)";
    row.detail = fmt::format(
        "the dx found is {}'s, not the Dioxus CLI — install it with: cargo install dioxus-cli "
        "--locked",
        foreign->name);
  } else {
    row.label = "Dioxus CLI (dx)";
    row.detail = "dx not found — install it with: cargo install dioxus-cli --locked";
  }
  return row;
}

// Makes a row of the Android group. The fix is dropped when the check passed, so callers can hand
// one over without testing the result first.
DoctorRow row(std::string label, bool ok, std::string detail,
              std::optional<FixAction> fix = std::nullopt) {
  return DoctorRow{"Android", std::move(label), ok, std::move(detail),
                   ok ? std::nullopt : std::move(fix)};
}

}  // namespace

std::vector<std::string> visible_entry_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& path : child_paths(folder)) {
    // The name is made valid UTF-8 first, because it ends up in the text of a row.
    auto name = core::lossy_utf8(path.filename().string());
    if (!name.starts_with('.')) names.push_back(std::move(name));
  }
  return names;
}

std::uint32_t dioxus_target_api(std::string_view dioxus_toml) {
  return dioxus_target_sdk(dioxus_toml).value_or(play_target_sdk);
}

// The facts are read before the Android rows are built because some are shared: the API level from
// Dioxus.toml picks the platform to look for, and the Gradle version decides which Java fits.
std::vector<DoctorRow> run_doctor_checks(const std::filesystem::path& project,
                                         PlatformType platform) {
  std::vector<DoctorRow> rows{dx_row(project)};
  if (!targets_android(platform)) return rows;

  auto dioxus_file = read_dioxus_toml(project);
  // An unreadable file counts as empty text here, so the target API falls back to 36 and the
  // remaining rows can still be checked. The read error becomes the only problem of the
  // Dioxus.toml row.
  auto dioxus_toml = dioxus_file ? *dioxus_file : std::string();
  auto problems =
      dioxus_file ? check_dioxus_toml(dioxus_toml) : std::vector{dioxus_file.error().message};
  auto sdk = toolchain::android_sdk_dir();
  auto api = dioxus_target_api(dioxus_toml);
  auto ndk = visible_entry_names(sdk / "ndk");
  auto platforms = visible_entry_names(sdk / "platforms");
  auto build_tools = visible_entry_names(sdk / "build-tools");

  auto gradle = project_gradle_version(project);
  auto choice = resolve_project_build_java(project);
  // The recommended major is used only in the failure texts; a Java that fits this Gradle passes
  // even when it is another major.
  auto recommended = recommended_java_major(gradle.major, gradle.minor);
  // Stays empty when the Java that builds would use fits the project's Gradle. Both the verdict
  // and the detail of the Java row follow from it.
  std::optional<std::string> java_problem;
  if (!choice.java)
    java_problem = fmt::format(
        "No Java found — install Java {} in the Java card below (Android Studio also ships one)",
        recommended);
  else if (auto mismatch = java_gradle_mismatch(*choice.java, gradle.major, gradle.minor))
    java_problem =
        fmt::format("{}, and no installed Java fits — install Java {} in the Java card below",
                    *mismatch, recommended);

  platform::Command rustup;
  rustup.program = "rustup";
  rustup.args = {"target", "list", "--installed"};
  // Holds one target name per line of rustup's output. When there is no output it stays empty, and
  // all the required targets are then reported missing.
  std::vector<std::string> installed;
  if (auto output = run_hidden_capture(std::move(rustup)))
    for (auto line : core::split_lines(*output)) installed.emplace_back(line);
  std::vector<std::string> missing;
  for (const char* target : required_rust_targets)
    if (std::ranges::find(installed, target) == installed.end()) missing.emplace_back(target);

  // The fix is offered only when the file could be read, since repairing it starts from its
  // content.
  rows.push_back(
      row("Dioxus.toml", problems.empty(),
          problems.empty() ? "[android] settings fine for dx 0.7" : joined(problems, " · "),
          dioxus_file ? std::optional<FixAction>(FixDioxusToml{}) : std::nullopt));
  auto sdk_text = sdk.string();
  rows.push_back(row(
      "Android SDK", is_folder(sdk),
      is_folder(sdk) ? sdk_text : fmt::format("Not found at {} — install Android Studio", sdk_text),
      FixOpenAndroidStudio{}));
  rows.push_back(row(
      "NDK", !ndk.empty(),
      ndk.empty() ? "Missing — SDK Manager → SDK Tools → NDK (Side by side)" : joined(ndk, ", "),
      FixOpenAndroidStudio{}));
  auto wanted = fmt::format("android-{}", api);
  // For API 36 both "android-36" and a minor release such as "android-36.1" count. The dot in the
  // prefix keeps "android-360" from matching.
  bool has_platform = std::ranges::any_of(platforms, [&](const std::string& name) {
    return name == wanted || name.starts_with(wanted + ".");
  });
  rows.push_back(row("Target platform", has_platform,
                     has_platform
                         ? fmt::format("Android API {} installed", api)
                         : fmt::format("API {} missing — SDK Manager → SDK Platforms", api),
                     FixOpenAndroidStudio{}));
  rows.push_back(
      row("Build tools", !build_tools.empty(),
          build_tools.empty() ? "Missing — SDK Manager → SDK Tools" : joined(build_tools, ", "),
          FixOpenAndroidStudio{}));

  // Built without row(), which drops the fix of a passing check: this row can pass and still offer
  // one.
  DoctorRow java_row{"Android", "Java", !java_problem, {}, std::nullopt};
  if (java_problem) {
    java_row.detail = *java_problem;
  } else if (!choice.notes.empty()) {
    // The notes that came with the choice take the place of the plain version line.
    java_row.detail = joined(choice.notes, " · ");
  } else {
    java_row.detail =
        fmt::format("Java {} · {} · works with Gradle {}.{}", choice.java->version_text,
                    choice.java->source, gradle.major, gradle.minor);
  }
  // The pinned Java cannot build this Gradle but builds already fall back to one
  // that can: offer to go back to automatic.
  if (!java_problem && choice.java) {
    // There is no problem here, so the Java in use fits. If the chosen one does not, the two
    // differ. The empty home clears the choice, and the major only serves the button's label, such
    // as "Use Java 17".
    if (auto chosen = chosen_java();
        chosen && java_gradle_mismatch(*chosen, gradle.major, gradle.minor))
      java_row.fix = FixUseJava{"", choice.java->major};
  }
  rows.push_back(std::move(java_row));

  // The fix lists just the missing targets, so rustup is not asked for those already installed.
  rows.push_back(
      row("Rust Android targets", missing.empty(),
          missing.empty() ? "Installed" : fmt::format("Missing: {}", joined(missing, ", ")),
          FixInstallTargets{missing}));
  return rows;
}

}  // namespace bq::doctor
