/*
 * Finds the newest app bundles in a folder and checks finished ones against the project, giving
 * the results as rows that pass or fail. An AAB is judged by the certificate keytool prints and by
 * its own manifest, with the generated Gradle file as a fallback; an IPA is judged by its property
 * list, its signer and its embedded profile. Both are read through the small zip and plist helpers
 * at the top, which answer bad input with an empty result, so the checks turn a missing piece into
 * a failed row and don't stop. The archives are opened read-only and are not changed.
 */
#include "builds/verify.hpp"

#include <fmt/format.h>
#include <plist/plist.h>
#include <stdlib.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <memory>
#include <system_error>

#include "accounts/keystore.hpp"
#include "accounts/upload_key.hpp"
#include "builds/aab_manifest.hpp"
#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "doctor/jdk_tool.hpp"
#include "doctor/profiles.hpp"
#include "doctor/report_command.hpp"
#include "platform/process.hpp"
#include "project/env_files.hpp"
#include "toolchain/tool_paths.hpp"

namespace bq::builds {

namespace {

// A leading dot doesn't start an extension: .ipa has none, while app.tar.gz gives gz. A trailing
// dot gives an empty extension, which is not the same as none.
std::optional<std::string_view> extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

using core::is_plain_component;

// A folder only this user can enter, removed with everything in it on every way out.
class PrivateTempFolder {
 public:
  static std::optional<PrivateTempFolder> create(std::string_view prefix) {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / fmt::format("{}XXXXXX", prefix)).string();
    // mkdtemp writes the final name over the six X characters in this same buffer, so the string
    // holds the real path only after the call.
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    return PrivateTempFolder(pattern);
  }
  PrivateTempFolder(PrivateTempFolder&& other) noexcept : m_path(std::move(other.m_path)) {
    // The source is emptied so that its destructor leaves the folder to the new owner; a
    // moved-from path is not guaranteed to be empty by itself.
    other.m_path.clear();
  }
  // Assigning over a live object would have to remove its old folder first, so it is not offered.
  PrivateTempFolder& operator=(PrivateTempFolder&&) = delete;
  ~PrivateTempFolder() {
    if (m_path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  explicit PrivateTempFolder(std::filesystem::path path) : m_path(std::move(path)) {}
  std::filesystem::path m_path;
};

struct ZipCloser {
  // Closes without writing anything back, and unlike zip_close it can't fail and leave the handle
  // open.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

Zip open_zip(const std::filesystem::path& file) {
  int error = 0;
  return Zip(zip_open(file.c_str(), ZIP_RDONLY, &error));
}

// Keeps the archive's own order, on which the choice of the first app folder rests.
std::vector<std::string> entry_names(zip_t* archive) {
  std::vector<std::string> names;
  auto count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i)
    if (const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0))
      names.emplace_back(name);
  return names;
}

// Gives the whole entry or nothing: a read error half way discards the bytes gathered so far, so a
// caller never parses a cut-off file. The archive must stay open during the call, and the entry is
// closed before it returns.
std::optional<std::string> read_entry(zip_t* archive, const std::string& name) {
  zip_stat_t info;
  zip_stat_init(&info);
  if (zip_stat(archive, name.c_str(), 0, &info) != 0 || !(info.valid & ZIP_STAT_SIZE))
    return std::nullopt;
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen(archive, name.c_str(), 0),
                                                         zip_fclose);
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  while (true) {
    auto got = zip_fread(file.get(), buffer, sizeof buffer);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// XML and binary property lists alike.
Plist parse_plist(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > UINT32_MAX) return nullptr;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  // The lookups by key need a dictionary at the root, so a list or a bare string counts as
  // unreadable. The node has no owner yet at this point and is freed by hand.
  if (root && plist_get_node_type(root) != PLIST_DICT) {
    plist_free(root);
    return nullptr;
  }
  return Plist(root);
}

std::optional<std::string> plist_string(const Plist& dict, const char* key) {
  if (!dict) return std::nullopt;
  // The node still belongs to the dictionary and must not be freed, while the string fetched from
  // it below is a copy that must be.
  plist_t node = plist_dict_get_item(dict.get(), key);
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(node, &value);
  if (!value) return std::nullopt;
  std::string text(value);
  free(value);
  return text;
}

// The first "Payload/X.app" folder of the archive, in its listing order.
std::optional<std::string> app_folder(const std::vector<std::string>& names) {
  constexpr std::string_view payload = "Payload/";
  for (const auto& name : names) {
    std::string_view rest(name);
    if (!rest.starts_with(payload)) continue;
    rest.remove_prefix(payload.size());
    auto folder = rest.substr(0, rest.find('/'));
    if (folder.size() == rest.size()) continue;  // a file directly in Payload
    // The name later becomes a folder inside the temporary one, so it has to be a single plain
    // component.
    if (is_plain_component(folder) && extension_of(folder) == "app")
      return fmt::format("{}{}", payload, folder);
  }
  return std::nullopt;
}

bool write_bytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::optional<std::string> codesign_authority(const std::filesystem::path& app) {
#if defined(__APPLE__)
  platform::Command command;
  command.program = "codesign";
  command.args = {"-dvv", app.string()};
  auto output = platform::run_capture(command);
  if (!output) return std::nullopt;
  // codesign prints its details to standard error. The authorities are listed from the signing
  // certificate up to the root, so the first one names the signer.
  std::string_view text = output->err;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.starts_with("Authority=")) return std::string(line.substr(10));
    // Needed for a last line without a line break: npos + 1 wraps to 0, nothing would be removed,
    // and the loop would never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
#else
  // codesign exists only on a Mac; elsewhere the signer cannot be told.
  (void)app;
  return std::nullopt;
#endif
}

}  // namespace

// A folder that can't be opened gives three empty slots. An entry that can't be examined, perhaps
// because it vanished during the walk, is skipped without ending the search, which is why it has
// an error code of its own.
NewestBundles find_newest_bundles(const std::filesystem::path& folder) {
  NewestBundles newest;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return newest;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    std::error_code entry_ec;
    // Asked before the other questions, because those follow links and would describe the file a
    // link points to.
    if (entry.is_symlink(entry_ec) || entry_ec) continue;
    if (entry.is_directory(entry_ec) || entry_ec) continue;
    auto name = entry.path().filename().string();
    if (!core::is_valid_utf8(name)) continue;
    auto extension = extension_of(name);
    if (!extension) continue;
    std::optional<BundleFile>* slot = nullptr;
    if (*extension == "ipa")
      slot = &newest.ipa;
    else if (*extension == "aab")
      slot = &newest.aab;
    else if (*extension == "apk")
      slot = &newest.apk;
    else
      continue;
    auto modified = entry.last_write_time(entry_ec);
    if (entry_ec) continue;
    auto size = entry.file_size(entry_ec);
    if (entry_ec) continue;
    // Only a strictly later time replaces the slot, so of two files with the same time the one
    // listed first stays.
    if (!*slot || modified > (*slot)->modified) *slot = BundleFile{entry.path(), modified, size};
  }
  return newest;
}

// An alias of nothing but spaces counts as none and gives way to the slug.
std::string effective_key_alias(const ProjectState& project) {
  auto alias = core::trim(project.android_key_alias);
  if (!alias.empty()) return std::string(alias);
  return std::string(core::trim(project.project_slug));
}

std::vector<CheckRow> verify_aab_task(const std::filesystem::path& project_folder,
                                      const std::string& settings_keystore_path,
                                      const ProjectState& project,
                                      const std::filesystem::path& aab) {
  auto config = accounts::resolve_upload_key_config(project_folder, settings_keystore_path,
                                                    effective_key_alias(project));
  // Stays empty when the keystore or password is missing or the fingerprint can't be read.
  // verify_aab then shows the signature it finds without comparing it.
  std::optional<std::string> expected;
  if (config.keystore && config.password) {
    if (auto fingerprint =
            accounts::key_sha256_fingerprint(*config.keystore, config.alias, *config.password))
      expected = std::move(*fingerprint);
  }
  return verify_aab(aab, project_folder, project.project_slug, project.android_bundle_id, expected);
}

// Judges the signature first, then what was built into the bundle. With neither a readable
// manifest nor a Gradle file it stops after two rows, since package, target and version would have
// no source.
std::vector<CheckRow> verify_aab(const std::filesystem::path& aab,
                                 const std::filesystem::path& project_folder,
                                 const std::string& project_slug, const std::string& package,
                                 const std::optional<std::string>& expected_fingerprint) {
  std::vector<CheckRow> rows;

  std::optional<std::string> found;
  platform::Command printcert;
  printcert.program = doctor::jdk_tool_path("keytool");
  printcert.args = {"-printcert", "-jarfile", aab.string()};
  printcert.time_limit = doctor::report_time_limit;
  if (auto output = platform::run_capture(printcert)) {
    std::string_view text = output->out;
    // Takes the first SHA256 line, which belongs to the first certificate printed. Trimming comes
    // before the test because keytool indents these lines; the 7 characters of the label are then
    // cut off.
    while (!text.empty() && !found) {
      auto end = text.find('\n');
      auto line = core::trim(text.substr(0, end));
      if (line.starts_with("SHA256:")) found = std::string(core::trim(line.substr(7)));
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  }
  if (!found) {
    rows.push_back(check_row("Signed", "Not signed — Play rejects unsigned bundles", false));
  } else {
    // 23 characters are the first eight bytes of a fingerprint: sixteen hex digits and the seven
    // colons between them.
    auto short_form = core::first_chars(*found, 23);
    if (!expected_fingerprint)
      rows.push_back(check_row(
          "Signed",
          fmt::format("SHA-256 {}… (save the keystore password to compare it with your upload key)",
                      short_form),
          true));
    else if (core::ascii_lower(*found) == core::ascii_lower(*expected_fingerprint))
      rows.push_back(
          check_row("Signed with your upload key", fmt::format("SHA-256 {}…", short_form), true));
    else
      rows.push_back(check_row(
          "Signed with your upload key",
          fmt::format("Signed by a different key (SHA-256 {}…) — Play will reject it", short_form),
          false));
  }

  // The rows describe this bundle: its own manifest, not the Gradle project,
  // which the next test-APK build may have generated anew.
  std::optional<AabManifest> manifest;
  if (auto archive = open_zip(aab))
    if (auto bytes = read_entry(archive.get(), "base/manifest/AndroidManifest.xml"))
      manifest = parse_aab_manifest(*bytes);

  std::optional<std::string> gradle;
  // The slug becomes a folder name; one that is not a plain name finds no project.
  if (!manifest && is_plain_component(project_slug)) {
    auto file = project_folder /
                fmt::format("target/dx/{}/release/android/app/app/build.gradle.kts", project_slug);
    if (auto text = core::read_file(file)) gradle = core::lossy_utf8(*text);
  }
  if (!manifest && !gradle) {
    rows.push_back(check_row(
        "Build settings",
        "Gradle project not found — rebuild to check package, version and target API", false));
    return rows;
  }

  // One of the two sources is present from here on, because the early return above has dealt with
  // having neither. Without a manifest, gradle can therefore be dereferenced.
  auto built =
      manifest ? manifest->package : read_setting_value(*gradle, "applicationId").value_or("");
  if (built == package)
    rows.push_back(check_row("Package", built, !package.empty()));
  else
    rows.push_back(
        check_row("Package", fmt::format("Built as {}, but the app is {}", built, package), false));

  // A target that is missing or not a number becomes 0, which is below the limit and so gives a
  // failed row.
  auto target =
      manifest ? manifest->target_sdk.value_or(0)
               : core::parse_u32(read_setting_value(*gradle, "targetSdk").value_or("")).value_or(0);
  if (target >= 36)
    rows.push_back(check_row("Target API", fmt::format("API {}", target), true));
  else
    rows.push_back(check_row(
        "Target API", fmt::format("API {} — Google Play requires 36 for updates", target), false));

  // The Gradle fallback is used for the package and target only. A manifest without a version code
  // shows empty brackets, as in 1.4.0 (), and the row fails.
  if (!manifest)
    rows.push_back(
        check_row("Version", "Unknown — the bundle's manifest could not be read", false));
  else
    rows.push_back(check_row(
        "Version",
        fmt::format("{} ({})", manifest->version_name,
                    manifest->version_code ? std::to_string(*manifest->version_code) : ""),
        manifest->version_code.has_value()));
  return rows;
}

// Gives a single failed row when the archive, its app folder or the temporary folder is not to be
// had, otherwise one row each for bundle ID, version, signer and profile.
std::vector<CheckRow> verify_ipa(const std::filesystem::path& ipa, const std::string& bundle_id) {
  auto unreadable = [] {
    return std::vector<CheckRow>{check_row("Readable", "Could not open the IPA", false)};
  };
  auto work = PrivateTempFolder::create("brightquay-ipa-check-");
  auto archive = open_zip(ipa);
  if (!work || !archive) return unreadable();
  auto names = entry_names(archive.get());
  auto app = app_folder(names);
  if (!app) return unreadable();

  auto app_dir = work->path() / std::filesystem::path(*app).filename();
  std::error_code ec;
  std::filesystem::create_directories(app_dir, ec);
  if (ec) return unreadable();

  // Stays null when the property list is missing or can't be parsed. plist_string accepts that, so
  // the version row shows question marks and fails.
  Plist info;
  if (auto bytes = read_entry(archive.get(), *app + "/Info.plist")) info = parse_plist(*bytes);
  std::optional<std::filesystem::path> profile_file;
  if (auto bytes = read_entry(archive.get(), *app + "/embedded.mobileprovision")) {
    // The profile goes to disk because its reader takes a path; the property list is parsed from
    // memory. The file lives as long as work does, to the end of this function.
    auto file = app_dir / "embedded.mobileprovision";
    if (write_bytes(file, *bytes)) profile_file = file;
  }

  std::vector<CheckRow> rows;
  auto found = plist_string(info, "CFBundleIdentifier").value_or("");
  if (found == bundle_id)
    rows.push_back(check_row("Bundle ID", found, true));
  else
    rows.push_back(check_row(
        "Bundle ID", fmt::format("Built as {}, but the app is {}", found, bundle_id), false));

  auto version = plist_string(info, "CFBundleShortVersionString");
  auto build = plist_string(info, "CFBundleVersion");
  rows.push_back(check_row("Version",
                           fmt::format("{} ({})", version.value_or("?"), build.value_or("?")),
                           version && build));

  if (auto signer = codesign_authority(app_dir))
    rows.push_back(check_row(
        "Signed for distribution", *signer,
        signer->starts_with("Apple Distribution") || signer->starts_with("iPhone Distribution")));
  else
    rows.push_back(check_row("Signed for distribution", "Not signed", false));

  std::optional<doctor::ProvisioningProfile> profile;
  if (profile_file) profile = doctor::read_provisioning_profile(profile_file->string());
  if (!profile) {
    rows.push_back(check_row("Provisioning profile", "No embedded profile", false));
  } else {
    // All three must hold: a store profile, an app ID that covers this bundle ID, and an expiry
    // date still ahead. The row shows name, kind and date either way, so the reason for a failure
    // can often be read from it.
    bool ok = profile->kind == doctor::ProfileKind::AppStore &&
              doctor::profile_app_id_matches(profile->app_id, bundle_id) &&
              !doctor::profile_is_expired(*profile);
    rows.push_back(
        check_row("Provisioning profile",
                  fmt::format("{} · {} · expires {}", profile->name,
                              doctor::profile_kind_name(profile->kind), profile->expires),
                  ok));
  }
  return rows;
}

// The first app property list decides: if it can't be read, or lacks a version or a numeric build,
// the answer is nothing and no later entry is tried.
std::optional<std::pair<std::string, std::uint32_t>> read_ipa_versions(
    const std::filesystem::path& ipa) {
  auto archive = open_zip(ipa);
  if (!archive) return std::nullopt;
  for (const auto& name : entry_names(archive.get())) {
    // Two slashes mean the app's own list, as in Payload/X.app/Info.plist. An app nested inside
    // it, such as Payload/X.app/Watch/Y.app/Info.plist, has four and is passed over.
    if (!name.starts_with("Payload/") || !name.ends_with(".app/Info.plist") ||
        std::count(name.begin(), name.end(), '/') != 2)
      continue;
    auto bytes = read_entry(archive.get(), name);
    if (!bytes) return std::nullopt;
    auto info = parse_plist(*bytes);
    auto version = plist_string(info, "CFBundleShortVersionString");
    auto build = plist_string(info, "CFBundleVersion");
    if (!version || !build) return std::nullopt;
    auto number = core::parse_u32(*build);
    if (!number) return std::nullopt;
    return std::pair{*version, *number};
  }
  return std::nullopt;
}

}  // namespace bq::builds
