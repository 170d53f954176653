/*
 * Builds a Dioxus project into a signed App Bundle or a debug APK. build_android settles the paths
 * and then awaits three stages in order: check_and_generate has dx write a Gradle project,
 * fix_and_run_gradle patches its icons, package, versions, signing and label and runs Gradle, and
 * finish copies the result into the project folder. The stages share no state but the request and
 * AndroidPaths; each works on the files the one before left on disk. Blocking work goes to
 * ui::run_blocking in lambdas that hold their own copies. An error normally ends the build, though
 * a failed clean and some dx failures are tolerated.
 */
#include "builds/android_build.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "builds/build_scripts.hpp"
#include "builds/debug_signing.hpp"
#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "doctor/dioxus_version.hpp"
#include "doctor/jdk_tool.hpp"
#include "jobs/command_runner.hpp"
#include "platform/open.hpp"
#include "toolchain/tool_paths.hpp"

namespace bq::builds {

namespace fs = std::filesystem;

namespace {

using core::is_plain_component;

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty search text matches at every position without moving on, so the loop below would not
  // end.
  if (from.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto at = text.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out.append(to);
    // The search resumes after the match in the source text, so a replacement that contains the
    // searched text is not replaced again.
    pos = at + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// The code point that ends just before `pos`.
std::optional<char32_t> code_point_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return std::nullopt;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte: for "é", stored as C3
  // A9, it goes from A9 to C3 and decodes from there.
  std::size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t at = start;
  return core::detail::next_code_point(text, at);
}

std::string xml_attribute_text(std::string_view value) {
  std::string out;
  core::escape_markup_into(out, value, true);
  return out;
}

// The value of the last pair of that name.
std::optional<std::string> last_override(const EnvOverrides& overrides, std::string_view name) {
  std::optional<std::string> value;
  for (const auto& [key, v] : overrides)
    if (key == name) value = v;
  return value;
}

std::string lossy(const fs::path& path) {
  return core::lossy_utf8(path.string());
}

// An unpacked or copied Gradle project may have lost the wrapper's run bit.
Result<void> ensure_executable(const fs::path& file) {
  struct stat info {};
  // A file that cannot be examined passes here; if the wrapper is missing, the failure shows when
  // Gradle is started.
  if (::stat(file.c_str(), &info) != 0) return {};
  // Group and others get the run bit only where they may already read: 0644 becomes 0755, and 0600
  // becomes 0700.
  mode_t wanted = info.st_mode | S_IXUSR;
  if (info.st_mode & S_IRGRP) wanted |= S_IXGRP;
  if (info.st_mode & S_IROTH) wanted |= S_IXOTH;
  if (wanted == info.st_mode) return {};
  if (::chmod(file.c_str(), wanted) != 0)
    return fail(fmt::format("Could not make {} executable: {}", lossy(file),
                            std::error_code(errno, std::generic_category()).message()));
  return {};
}

Result<std::string> read_text(const fs::path& file) {
  auto bytes = core::read_file(file);
  if (!bytes) return std::unexpected(bytes.error());
  return std::move(*bytes);
}

}  // namespace

platform::Command android_command(std::string program, const fs::path& cwd,
                                  const EnvOverrides& overrides, const fs::path& sdk_folder,
                                  const fs::path& ndk_folder) {
  platform::Command command;
  command.program = std::move(program);
  command.cwd = cwd;
  // CI goes in before the overrides and the SDK and NDK variables after them. Keep this order, as
  // a name given twice depends on which pair comes last.
  command.env_set.emplace_back("CI", "1");
  for (const auto& pair : overrides) command.env_set.push_back(pair);
  command.env_set.emplace_back("ANDROID_HOME", sdk_folder.string());
  command.env_set.emplace_back("ANDROID_SDK_ROOT", sdk_folder.string());
  command.env_set.emplace_back("ANDROID_NDK_HOME", ndk_folder.string());
  return command;
}

namespace {
void collect_into(const fs::path& folder, const std::function<bool(const fs::path&)>& filter,
                  std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened adds nothing and raises no error, so an empty result does not
  // prove that the folder is empty.
  if (ec) return;
  // The listing is read to its end before going down, so no folder is held open during the
  // recursion.
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  for (const auto& entry : entries) {
    std::error_code type_ec;
    // The status is that of the entry itself, not of a link's target. A link to a folder is
    // therefore offered to the filter instead of being entered, which rules out endless loops and
    // walks outside the tree.
    auto status = entry.symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(status))
      collect_into(entry.path(), filter, out);
    else if (filter(entry.path()))
      out.push_back(entry.path());
  }
}
}  // namespace

std::vector<fs::path> collect_files(const fs::path& folder,
                                    const std::function<bool(const fs::path&)>& filter) {
  std::vector<fs::path> out;
  collect_into(folder, filter, out);
  return out;
}

bool is_kotlin_or_manifest(const fs::path& file) {
  return file.extension() == ".kt" || file.filename() == "AndroidManifest.xml";
}

// Matches whole names, so a file such as ic_launcher_foreground.webp is left alone.
bool is_launcher_webp(const fs::path& file) {
  return file.filename() == "ic_launcher.webp" || file.filename() == "ic_launcher_round.webp";
}

// Merges source into target: files of the same name are overwritten and others in the target stay.
// A failure halfway leaves what was already copied.
Result<void> copy_dir_all(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail(fmt::format("{}: {}", lossy(target), ec.message()));
  fs::directory_iterator it(source, ec);
  if (ec) return fail(fmt::format("{}: {}", lossy(source), ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(fmt::format("{}: {}", lossy(source), ec.message()));
    const auto& entry = *it;
    auto to = target / entry.path().filename();
    // This test follows links, so a linked folder is copied as a real folder with its contents.
    if (entry.is_directory(ec)) {
      if (auto copied = copy_dir_all(entry.path(), to); !copied) return copied;
    } else {
      fs::copy_file(entry.path(), to, fs::copy_options::overwrite_existing, ec);
      if (ec) return fail(fmt::format("{}: {}", lossy(entry.path()), ec.message()));
    }
  }
  return {};
}

Result<std::optional<std::string>> replace_launcher_icons(const fs::path& project_folder,
                                                          const fs::path& res_folder) {
  const auto icons = project_folder / "manual_assets" / "android_icons";
  std::error_code ec;
  // A project without its own icons keeps the generated ones; the empty optional tells the caller
  // that there is nothing to log.
  if (!fs::is_directory(res_folder, ec) || !fs::is_directory(icons, ec))
    return std::optional<std::string>();
  // The generated icons go from every density first. Otherwise a density that the project does not
  // supply would still show the generated icon.
  for (const auto& file : collect_files(res_folder, is_launcher_webp)) fs::remove(file, ec);
  // Android 8 and later prefer these adaptive icons over the bitmaps, so leaving them would hide
  // the project's icons. The copy comes afterwards, so a mipmap-anydpi-v26 folder of the project's
  // own still gets in.
  fs::remove(res_folder / "mipmap-anydpi-v26" / "ic_launcher.xml", ec);
  fs::remove(res_folder / "mipmap-anydpi-v26" / "ic_launcher_round.xml", ec);
  fs::directory_iterator it(icons, ec);
  if (ec) return fail(fmt::format("{}: {}", lossy(icons), ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(fmt::format("{}: {}", lossy(icons), ec.message()));
    auto name = it->path().filename().string();
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || !name.starts_with("mipmap-")) continue;
    if (auto copied = copy_dir_all(it->path(), res_folder / name); !copied)
      return std::unexpected(copied.error());
  }
  return std::optional<std::string>("Icons replaced with manual_assets/android_icons");
}

// Rewrites the value wherever the key stands as an assignment and copies the rest unchanged. With
// the value 42, "versionCode = 1" becomes "versionCode = 42"; with quoted set and 1.2,
// version_name="1.0" becomes version_name = "1.2". When the key does not occur the text comes back
// as it was, and nothing is added.
std::string set_assignment(std::string_view text, std::string_view key, std::string_view value,
                           bool quoted) {
  const std::string new_value = quoted ? fmt::format("\"{}\"", value) : std::string(value);
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto at = text.find(key, pos);
    if (at == std::string_view::npos || key.empty()) break;
    std::size_t after_key = at + key.size();
    // Copies the text up to and including the key and moves past it, so a rejected match is kept
    // and the loop still advances.
    auto keep = [&] {
      out.append(text.substr(pos, after_key - pos));
      pos = after_key;
    };
    // A letter, digit or underscore just before the key means that it is the tail of a longer
    // name: "myversionCode" is not versionCode. The whole code point is decoded so that non-ASCII
    // letters count too.
    if (auto before = code_point_before(text, at);
        before && (core::is_alphabetic(*before) || core::is_numeric(*before) || *before == U'_')) {
      keep();
      continue;
    }
    std::size_t i = after_key;
    while (i < text.size() && text[i] == ' ') ++i;
    // This also rejects longer names that begin with the key, such as "versionCodeOverride = 1",
    // where the next character is not "=".
    if (i >= text.size() || text[i] != '=') {
      keep();
      continue;
    }
    ++i;
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t end = i;
    // A quoted value must open with a quote here and close later in the text; otherwise the
    // assignment is left as it is, for example when its right side is a variable.
    if (quoted) {
      if (i >= text.size() || text[i] != '"') {
        keep();
        continue;
      }
      auto close = text.find('"', i + 1);
      if (close == std::string_view::npos) {
        keep();
        continue;
      }
      end = close + 1;
    } else {
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    }
    // Spacing around "=" comes out as one space on each side, whatever it was. Text after the old
    // value, such as a comment, is carried over by the next round or the final append.
    out.append(text.substr(pos, at - pos));
    out.append(key);
    out.append(" = ");
    out.append(new_value);
    pos = end;
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

std::string set_gradle_versions(std::string_view text, std::string_view old_package,
                                std::string_view new_package, std::uint32_t version_code,
                                std::string_view version_name) {
  // The package is replaced before the versions are written, so a version name that happens to
  // contain the old package is not altered.
  auto out = replace_all(text, old_package, new_package);
  out = set_assignment(out, "versionCode", std::to_string(version_code), false);
  return set_assignment(out, "versionName", version_name, true);
}

std::string set_toml_versions(std::string_view text, std::uint32_t version_code,
                              std::string_view version_name) {
  auto out = set_assignment(text, "version_code", std::to_string(version_code), false);
  return set_assignment(out, "version_name", version_name, true);
}

std::string kotlin_string(std::string_view text) {
  // Backslashes must be doubled first, or the ones added for quotes and dollar signs would be
  // doubled too. The dollar sign is escaped because it starts a template in a Kotlin string: a$b
  // becomes "a\$b".
  auto out = replace_all(text, "\\", "\\\\");
  out = replace_all(out, "\"", "\\\"");
  out = replace_all(out, "$", "\\$");
  return fmt::format("\"{}\"", out);
}

std::string inject_signing_config(std::string_view text, const fs::path& keystore,
                                  std::string_view key_alias) {
  // A file that already mentions signingConfigs is left alone, so a second run does not add the
  // block twice. Without a buildTypes block there is no place to put it.
  if (text.find("signingConfigs") != std::string_view::npos ||
      text.find("buildTypes {") == std::string_view::npos)
    return std::string(text);
  // The path as it is: a backslash is part of a Linux file name, and
  // kotlin_string escapes it.
  const auto path_text = lossy(keystore);
  // The block names environment variables and not the passwords, so no secret is written to the
  // build file. The key's password falls back to the keystore's when it has none of its own.
  const std::string block[] = {
      "signingConfigs {",
      "    create(\"release\") {",
      fmt::format("        storeFile = file({})", kotlin_string(path_text)),
      "        storePassword = System.getenv(\"ANDROID_KEYSTORE_PASSWORD\")",
      fmt::format("        keyAlias = {}", kotlin_string(key_alias)),
      "        keyPassword = System.getenv(\"ANDROID_KEY_PASSWORD\") ?: "
      "System.getenv(\"ANDROID_KEYSTORE_PASSWORD\")",
      "    }",
      "}",
  };
  std::vector<std::string> lines;
  for (auto line : core::split_lines(text)) {
    auto rest = core::trim_start(line);
    auto indent = line.substr(0, line.size() - rest.size());
    // The block goes above buildTypes because Gradle runs the script from top to bottom: the
    // release config must have been created before getByName looks it up. It takes over the indent
    // of the buildTypes line.
    if (rest.starts_with("buildTypes {")) {
      for (const auto& b : block) lines.push_back(fmt::format("{}{}", indent, b));
      lines.emplace_back(line);
    } else if (rest.starts_with("getByName(\"release\") {")) {
      lines.emplace_back(line);
      lines.push_back(
          fmt::format("{}    signingConfig = signingConfigs.getByName(\"release\")", indent));
    } else {
      lines.emplace_back(line);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  // Joining puts breaks only between lines, so the final one is added back when the input had it.
  if (text.ends_with('\n')) out += '\n';
  return out;
}

Result<void> rewrite_android_sources(const fs::path& sources_folder, std::string_view old_package,
                                     std::string_view new_package, std::string_view app_name) {
  // Only this exact reference is swapped for the app name. A label written in another way stays,
  // and with an empty app name the reference stays as well.
  const std::string generated_label = "android:label=\"@string/app_name\"";
  const std::string written_label =
      fmt::format("android:label=\"{}\"", xml_attribute_text(app_name));
  for (const auto& file : collect_files(sources_folder, is_kotlin_or_manifest)) {
    auto text = read_text(file);
    if (!text) return std::unexpected(text.error());
    auto changed = replace_all(*text, old_package, new_package);
    if (file.filename() == "AndroidManifest.xml" && !app_name.empty())
      changed = replace_all(changed, generated_label, written_label);
    // Files without a change are not written, which leaves their modification times alone.
    if (changed == *text) continue;
    if (auto written = core::write_file_atomically(file, changed); !written) return written;
  }
  return {};
}

Result<fs::path> android_output_folder(const fs::path& project_folder, std::string_view slug) {
  // The slug becomes part of a folder that is later deleted with its contents, so it is checked
  // before a path is built from it.
  if (!is_plain_component(slug))
    return fail(fmt::format(
        "The project slug \"{}\" is not a plain folder name, so Brightquay won't clean or build "
        "under it. Change it in the App step.",
        slug));
  return project_folder / fmt::format("target/dx/{}/release/android", slug);
}

Result<void> remove_android_folder(const fs::path& project_folder, const fs::path& android_folder) {
  // This comparison looks at the path's text alone and would not notice a link on the way; the
  // loop below covers that.
  auto relative = android_folder.lexically_relative(project_folder);
  if (relative.empty() || *relative.begin() == "..")
    return fail(fmt::format("{} is outside the project folder", lossy(android_folder)));
  std::error_code ec;
  auto step = project_folder;
  // For target/dx/app/release/android the loop checks target, dx, app and release. The last part
  // is left out because a link there can be removed without touching what it points to.
  auto last = std::prev(relative.end());
  for (auto part = relative.begin(); part != last; ++part) {
    step /= *part;
    if (fs::is_symlink(fs::symlink_status(step, ec)))
      return fail(fmt::format("Not cleaning {}: {} is a symbolic link", lossy(android_folder),
                              lossy(step)));
  }
  auto status = fs::symlink_status(android_folder, ec);
  // Nothing to delete counts as success, as on a first build.
  if (!fs::exists(status)) return {};
  if (fs::is_symlink(status))
    fs::remove(android_folder, ec);
  else
    fs::remove_all(android_folder, ec);
  if (ec) return fail(fmt::format("{}: {}", lossy(android_folder), ec.message()));
  return {};
}

namespace {

// Step 5: the refusals for a dx that is missing, is another tool, or differs
// from the Dioxus that Cargo.lock pins.
Result<void> check_dx_matches_project(const std::optional<std::string>& dx_output,
                                      const std::optional<std::string>& cargo_lock) {
  auto dx = doctor::parse_dx_version(dx_output);
  if (std::holds_alternative<doctor::DxNotFound>(dx))
    return fail("dx not found — install it with: cargo install dioxus-cli --locked");
  if (auto* foreign = std::get_if<doctor::DxForeign>(&dx))
    return fail(fmt::format(
        "the dx found is {}'s, not the Dioxus CLI — install it with: cargo install dioxus-cli "
        "--locked",
        foreign->name));
  const auto& version = std::get<doctor::DxDioxus>(dx).version;
  // Without a Cargo.lock, or a Dioxus version in it, there is nothing to compare and dx is
  // accepted. Otherwise the versions must be equal: dx 0.6.3 is refused for a project on 0.6.1.
  auto project = cargo_lock ? doctor::read_dioxus_version_from_lock(*cargo_lock) : std::nullopt;
  if (project && *project != version)
    return fail(fmt::format(
        "dx is {} but this project uses dioxus {} — the Doctor above can switch the project to {}.",
        version, *project, version));
  return {};
}

struct DxProbe {
  std::optional<std::string> version_output;
  std::optional<std::string> cargo_lock;
  bool timed_out = false;
};

DxProbe probe_dx(const fs::path& project_folder, std::chrono::milliseconds limit) {
  DxProbe probe;
  platform::Command dx;
  dx.program = toolchain::find_dx().string();
  dx.args = {"--version"};
  dx.time_limit = limit;
  // If dx cannot be started, version_output stays empty, which the check later reports as dx not
  // found. The exit code is not consulted.
  if (auto output = platform::run_capture(dx)) {
    probe.timed_out = output->exit.timed_out;
    probe.version_output = output->out;
  }
  if (auto lock = core::read_file(project_folder / "Cargo.lock")) probe.cargo_lock = *lock;
  return probe;
}

// Old package, new package and (release only) the versions, the Dioxus.toml
// mirror and the signing block, then the build file written back.
struct GradleEdit {
  AndroidBuildRequest request;
  fs::path build_file;
  std::string old_package;
};

Result<void> edit_gradle_project(const GradleEdit& edit) {
  const auto& r = edit.request;
  auto text = read_text(edit.build_file);
  if (!text) return std::unexpected(text.error());
  std::string edited;
  // A debug build changes the package alone: versions and signing stay as generated, and
  // Dioxus.toml is not touched.
  if (r.kind == AndroidBuildKind::DebugApk) {
    edited = replace_all(*text, edit.old_package, r.package);
  } else {
    edited =
        set_gradle_versions(*text, edit.old_package, r.package, r.version_code, r.version_name);
    const auto toml = r.project_folder / "Dioxus.toml";
    // The mirror is optional: a Dioxus.toml that cannot be read is passed over, but one that
    // cannot be written ends the build before the build file is changed.
    if (auto toml_text = core::read_file(toml)) {
      auto mirrored = set_toml_versions(*toml_text, r.version_code, r.version_name);
      if (mirrored != *toml_text) {
        if (auto written = core::write_file_atomically(toml, mirrored); !written) return written;
      }
    }
    // The empty path is a formality, since check_and_generate refuses a release without a keystore
    // path.
    edited = inject_signing_config(edited, r.keystore_path.value_or(fs::path()), r.key_alias);
  }
  return core::write_file_atomically(edit.build_file, edited);
}

struct ApkPick {
  std::optional<fs::path> newest;
};

ApkPick newest_apk(const fs::path& outputs) {
  auto apks =
      collect_files(outputs, [](const fs::path& file) { return file.extension() == ".apk"; });
  std::vector<std::pair<std::optional<fs::file_time_type>, fs::path>> timed;
  for (auto& apk : apks) {
    std::error_code ec;
    auto time = fs::last_write_time(apk, ec);
    timed.emplace_back(ec ? std::nullopt : std::optional(time), apk);
  }
  // An empty optional sorts before a real time, so an APK whose time cannot be read is picked only
  // when none has one. On equal times the stable sort keeps the listing order and the later one
  // wins.
  std::stable_sort(timed.begin(), timed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (timed.empty()) return {};
  return {timed.back().second};
}

// The result in the project folder is replaced whole: a full disk or a run
// killed halfway leaves the earlier build's file as it was, never a cut-off
// bundle that would pass for the newest one.
Result<void> copy_over(const fs::path& from, const fs::path& to) {
  auto bytes = core::read_file(from);
  if (!bytes) return fail(fmt::format("{}: {}", lossy(from), bytes.error().message));
  if (auto written = core::write_file_atomically(to, *bytes); !written)
    return fail(fmt::format("{}: {}", lossy(to), written.error().message));
  return {};
}

bool jar_verifies(const fs::path& file) {
  platform::Command jarsigner;
  jarsigner.program = doctor::jdk_tool_path("jarsigner");
  jarsigner.args = {"-verify", file.string()};
  jarsigner.time_limit = doctor::report_time_limit;
  auto output = platform::run_capture(jarsigner);
  // The printed phrase decides and not the exit code, because jarsigner -verify also ends with 0
  // for an unsigned jar.
  return output && output->out.find("jar verified") != std::string::npos;
}

}  // namespace

namespace {

// Filled once by build_android and only read afterwards. Two nested folders are named "app":
// gradle_root is android_folder/app, and the module's build file is
// gradle_root/app/build.gradle.kts.
struct AndroidPaths {
  fs::path sdk;
  fs::path ndk;
  fs::path android_folder;
  fs::path gradle_root;
  fs::path build_file;
};

// Steps 3 to 10: the tool and key checks, the clean, dx, and the generated project.
ui::Task<Result<void>> check_and_generate(const AndroidBuildRequest& request,
                                          const AndroidPaths& paths, jobs::JobLog log) {
  const bool release = request.kind == AndroidBuildKind::ReleaseAab;
  const auto project = request.project_folder;
  auto probe_work = [project, limit = request.report_limit] { return probe_dx(project, limit); };
  auto probe = co_await ui::run_blocking(probe_work);
  if (!probe) co_return std::unexpected(probe.error());
  // Tested before the version, as a dx that was cut off may have printed nothing and would be
  // reported as not installed.
  if (probe->timed_out)
    co_return fail(fmt::format(
        "dx --version did not answer within {} s — is dx stuck?",
        std::chrono::duration_cast<std::chrono::seconds>(request.report_limit).count()));
  if (auto matches = check_dx_matches_project(probe->version_output, probe->cargo_lock); !matches)
    co_return std::unexpected(matches.error());

  // The signing setup is checked before the clean, so a missing password or keystore leaves the
  // previous build in place. An empty password counts as missing.
  if (release) {
    auto password = last_override(request.env_overrides, "ANDROID_KEYSTORE_PASSWORD");
    if (!request.keystore_path || !password || password->empty())
      co_return fail(
          "Android signing is not set up — Accounts → Android upload key (the password stays in "
          "your system's password store).");
    auto keystore = *request.keystore_path;
    auto is_file = [keystore] {
      std::error_code ec;
      return fs::is_regular_file(keystore, ec);
    };
    auto exists = co_await ui::run_blocking(is_file);
    if (!exists || !*exists) co_return fail(fmt::format("Keystore not found: {}", lossy(keystore)));
  }

  jobs::push_log_line(log, "🧹 Cleaning the previous Android build…");
  auto clean = [project, folder = paths.android_folder] {
    return remove_android_folder(project, folder);
  };
  if (auto cleaned = co_await ui::run_blocking(clean); !cleaned) {
    // A failed delete is not fatal, but one refused for a link out of the project is told.
    if (cleaned.error().message.starts_with("Not cleaning"))
      jobs::push_log_line(log, fmt::format("⚠️  {}", cleaned.error().message));
  }
  // A Gradle project that outlived the clean (a link on the way, a file that
  // would not go) is the earlier build's until dx writes it again.
  auto build_file_time = [file = paths.build_file]() -> std::optional<fs::file_time_type> {
    std::error_code ec;
    auto time = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return time;
  };
  // After a clean that worked this holds no time, so a build file found later can only be new. A
  // time here is the mark that a failed dx run is measured against.
  auto left_over = co_await ui::run_blocking(build_file_time);

  const std::string dx_verb = release ? "bundle" : "build";
  auto dx = android_command(toolchain::find_dx().string(), project, request.env_overrides,
                            paths.sdk, paths.ndk);
  // Both kinds pass --release, and both use the output folder under release/android. Debug or
  // release in the Android sense is decided later by the Gradle task.
  dx.args = {dx_verb, "--platform", "android", "--release"};
  jobs::push_log_line(log, fmt::format("📦 dx {} --platform android --release", dx_verb));
  auto dx_run =
      co_await jobs::run_logged_command(std::move(dx), fmt::format("dx {}", dx_verb), log);
  if (!dx_run) {
    // For a debug build a dx failure is final. A release goes on when dx still wrote the Gradle
    // project, because Gradle builds the bundle again below.
    if (!release) co_return std::unexpected(dx_run.error());
    // Going on builds the Gradle project found next: when dx failed without
    // writing it, that is the earlier build's, whose code would be signed as
    // this version.
    if (left_over && *left_over) {
      auto now = co_await ui::run_blocking(build_file_time);
      // An unchanged time means that dx did not rewrite the file, so its error is returned.
      if (now && *now == *left_over) co_return std::unexpected(dx_run.error());
    }
    jobs::push_log_line(
        log, fmt::format("   ({} — continuing, the Gradle project is fixed and rebuilt below)",
                         dx_run.error().message));
  }

  auto has_build_file = [file = paths.build_file] {
    std::error_code ec;
    return fs::is_regular_file(file, ec);
  };
  // Checked after a successful dx run as well, since the steps that follow edit this file.
  auto generated = co_await ui::run_blocking(has_build_file);
  if (!generated || !*generated)
    co_return fail("dx stopped before generating the Android project — see its error above.");
  co_return Result<void>{};
}

// Steps 11 to 16: icons, package, versions, signing, label, then Gradle.
ui::Task<Result<void>> fix_and_run_gradle(const AndroidBuildRequest& request,
                                          const AndroidPaths& paths, jobs::JobLog log) {
  const bool release = request.kind == AndroidBuildKind::ReleaseAab;
  auto icons_work = [project = request.project_folder,
                     res = paths.gradle_root / "app" / "src" / "main" / "res"] {
    return replace_launcher_icons(project, res);
  };
  auto icons = co_await ui::run_blocking(icons_work);
  if (!icons) co_return std::unexpected(icons.error());
  if (*icons) jobs::push_log_line(log, fmt::format("🎨 {}", **icons));

  // The package to be replaced is derived from the slug. The same pair of packages is used for the
  // build file and, further down, for the Kotlin sources and manifests, so that they agree.
  GradleEdit edit{request, paths.build_file, default_dx_package(request.project_slug)};
  auto edit_work = [edit] { return edit_gradle_project(edit); };
  auto edited = co_await ui::run_blocking(edit_work);
  if (!edited) co_return std::unexpected(edited.error());
  if (release)
    jobs::push_log_line(log, fmt::format("🔧 {} · version {} ({})", request.package,
                                         request.version_name, request.version_code));
  else
    jobs::push_log_line(log, fmt::format("🔧 {}", request.package));

  auto sources_work = [sources = paths.gradle_root / "app" / "src", old = edit.old_package,
                       package = request.package, name = request.app_name] {
    return rewrite_android_sources(sources, old, package, name);
  };
  if (auto rewritten = co_await ui::run_blocking(sources_work); !rewritten)
    co_return std::unexpected(rewritten.error());

  const auto gradlew = paths.gradle_root / "gradlew";
  auto runnable_work = [gradlew] { return ensure_executable(gradlew); };
  if (auto runnable = co_await ui::run_blocking(runnable_work); !runnable)
    co_return std::unexpected(runnable.error());
  // The overrides must reach Gradle too: the injected signing block reads
  // ANDROID_KEYSTORE_PASSWORD from this environment.
  auto gradle = android_command(gradlew.string(), paths.gradle_root, request.env_overrides,
                                paths.sdk, paths.ndk);
  // The debug run cleans first, so an APK left from an earlier run is not there for newest_apk to
  // pick.
  if (release)
    gradle.args = {"bundleRelease"};
  else
    gradle.args = {"clean", "assembleDebug"};
  jobs::push_log_line(
      log, fmt::format("🏗️  Gradle {}", release ? "bundleRelease" : "assembleDebug"));
  co_return co_await jobs::run_logged_command(std::move(gradle), "Gradle", log);
}

enum class AabOutcome { missing, unverified, verified };

// A failed copy returns unverified with error filled in, so the caller must look at error before
// the outcome.
AabOutcome copy_and_verify_aab(const fs::path& bundle, const fs::path& result, Error& error) {
  std::error_code ec;
  if (!fs::is_regular_file(bundle, ec)) return AabOutcome::missing;
  if (auto copied = copy_over(bundle, result); !copied) {
    error = copied.error();
    return AabOutcome::unverified;
  }
  // The copy is verified, not Gradle's own file, so the check covers the very file that is handed
  // over.
  return jar_verifies(result) ? AabOutcome::verified : AabOutcome::unverified;
}

ui::Task<Result<fs::path>> finish_release(const AndroidBuildRequest& request,
                                          const AndroidPaths& paths, jobs::JobLog log) {
  const auto bundle = paths.gradle_root / "app/build/outputs/bundle/release/app-release.aab";
  const auto result = request.project_folder / fmt::format("{}_release.aab", request.project_slug);
  auto copy_work = [bundle, result]() -> Result<AabOutcome> {
    Error error;
    auto outcome = copy_and_verify_aab(bundle, result, error);
    // A non-empty message is the sign of a failed copy; it is passed on in place of the signature
    // message.
    if (!error.message.empty()) return std::unexpected(error);
    return outcome;
  };
  auto outcome = co_await ui::run_blocking(copy_work);
  if (!outcome) co_return std::unexpected(outcome.error());
  if (*outcome == AabOutcome::missing)
    co_return fail("Gradle finished but app-release.aab is missing");
  if (*outcome == AabOutcome::unverified)
    co_return fail(fmt::format("{} was built but its signature doesn't verify", lossy(result)));
  jobs::push_log_line(log, fmt::format("✅ Signed AAB: {}", lossy(result)));
  (void)platform::reveal_in_folder(result);
  co_return result;
}

ui::Task<Result<fs::path>> finish_debug(const AndroidBuildRequest& request,
                                        const AndroidPaths& paths, jobs::JobLog log) {
  auto pick_work = [outputs = paths.gradle_root / "app/build/outputs/apk"] {
    return newest_apk(outputs);
  };
  auto pick = co_await ui::run_blocking(pick_work);
  if (!pick || !pick->newest) co_return fail("Gradle finished but no APK was produced");
  const auto target = request.project_folder / fmt::format("{}-debug.apk", request.project_slug);
  // Signed beside Gradle's APK first, so that the target is only ever replaced whole.
  const auto signed_apk = pick->newest->parent_path() / "app-signed.apk";
  bool signed_ok = co_await sign_apk_with_debug_key(*pick->newest, paths.sdk, signed_apk, log);
  // When signing with the debug key fails, the APK is copied as Gradle produced it. The
  // intermediate file is removed in both cases, and a failure to remove it is ignored.
  auto copy_work = [from = signed_ok ? signed_apk : *pick->newest, signed_apk, target] {
    auto copied = copy_over(from, target);
    std::error_code ignored;
    fs::remove(signed_apk, ignored);
    return copied;
  };
  if (auto copied = co_await ui::run_blocking(copy_work); !copied)
    co_return std::unexpected(copied.error());
  jobs::push_log_line(log, fmt::format("✅ APK: {}", lossy(target)));
  (void)platform::reveal_in_folder(target);
  co_return target;
}

// Steps 17 and 18, in a frame of their own: with both awaited from build_android
// itself GCC 12 warns falsely of a mismatched new and delete.
ui::Task<Result<fs::path>> finish(const AndroidBuildRequest& request, const AndroidPaths& paths,
                                  jobs::JobLog log) {
  if (request.kind == AndroidBuildKind::ReleaseAab) {
    auto result = co_await finish_release(request, paths, log);
    co_return result;
  }
  auto result = co_await finish_debug(request, paths, log);
  co_return result;
}

}  // namespace

// The request is taken by value so that it lives in this coroutine's frame. The stages take it and
// the paths by reference, which holds only because each is awaited to its end here; do not start
// one without awaiting it.
ui::Task<Result<fs::path>> build_android(AndroidBuildRequest request, jobs::JobLog log) {
  const bool release = request.kind == AndroidBuildKind::ReleaseAab;
  auto android_folder = android_output_folder(request.project_folder, request.project_slug);
  if (!android_folder) co_return std::unexpected(android_folder.error());

  AndroidPaths paths;
  paths.sdk = toolchain::android_sdk_dir();
  auto find_ndk = [sdk = paths.sdk] { return toolchain::newest_version_dir(sdk / "ndk"); };
  auto ndk = co_await ui::run_blocking(find_ndk);
  // A missing NDK stops the build here, before the earlier output is cleaned.
  if (!ndk || !*ndk)
    co_return fail(fmt::format(
        "Android NDK not found in {} — install it in Android Studio: SDK Manager → SDK Tools → "
        "NDK (Side by side).",
        lossy(paths.sdk / "ndk")));
  paths.ndk = **ndk;
  paths.android_folder = *android_folder;
  paths.gradle_root = paths.android_folder / "app";
  paths.build_file = paths.gradle_root / "app" / "build.gradle.kts";

  jobs::push_log_line(log,
                      fmt::format("🚀 Android {} build", release ? "release (AAB)" : "debug (APK)"));
  jobs::push_log_line(
      log, fmt::format("   SDK {} · NDK {}", lossy(paths.sdk), lossy(paths.ndk.filename())));

  if (auto ready = co_await check_and_generate(request, paths, log); !ready)
    co_return std::unexpected(ready.error());
  if (auto built = co_await fix_and_run_gradle(request, paths, log); !built)
    co_return std::unexpected(built.error());
  auto finished = co_await finish(request, paths, log);
  co_return finished;
}

}  // namespace bq::builds
