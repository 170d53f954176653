/*
 * Creates, reads and finds Android upload keystores by running keytool, and keeps their passwords
 * in the credential store. Commands are built by keytool_command and run by run_keytool, which
 * turns output or failure into a Result; callers then pick aliases or a fingerprint out of the
 * text line by line. Creating a key checks password and alias first, makes missing folders, lets
 * keytool work on a copy that takes the keystore's place, and then exports the certificate. The
 * two task functions add storing the password and word the message to show.
 */
#include "accounts/keystore.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "doctor/jdk_tool.hpp"
#include "platform/credential_store.hpp"

namespace bq::accounts {

namespace {

using core::trim;

// The arguments give keytool this name after -storepass:env, so the password itself stays out of
// the argument list, which other processes can often read.
constexpr std::string_view password_variable = "BRIGHTQUAY_KSP";

platform::Command keytool_command(std::vector<std::string> args, const std::string& password) {
  platform::Command command;
  command.program = doctor::jdk_tool_path("keytool");
  command.args = std::move(args);
  command.env_set.emplace_back(std::string(password_variable), password);
  return command;
}

// Gives the first line that isn't blank, trimmed and without the prefix, even a repeated one: a
// blank line followed by "keytool error: bad alias" gives "bad alias". Text with no such line
// gives "failed", so the user never sees an empty reason.
std::string first_meaningful_line(std::string_view text) {
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = trim(text.substr(0, end));
    if (!line.empty()) {
      constexpr std::string_view prefix = "keytool error: ";
      while (line.starts_with(prefix)) line.remove_prefix(prefix.size());
      return std::string(line);
    }
    // On the last line end is npos, and npos + 1 wraps to 0: without this break nothing would be
    // removed and the loop would not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return "failed";
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  for (const auto& entry : list)
    if (entry == item) return true;
  return false;
}

// The folders that do not exist yet are made for this user alone.
Result<void> create_private_folders(const std::filesystem::path& folder) {
  // The walk climbs to the first parent that exists, so the list runs deepest first and is made in
  // reverse. For /a/b/c with only /a there, it holds /a/b/c and /a/b, and /a/b is made first.
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (auto path = folder; !path.empty() && !std::filesystem::exists(path, ec);
       path = path.parent_path()) {
    missing.push_back(path);
    // The root is its own parent, so a failed lookup there would otherwise repeat without end.
    if (path == path.parent_path()) break;
  }
  // EEXIST is accepted because another process may have made the folder since the walk. It also
  // comes back when a plain file has the name, hence the directory test after the loop.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return fail(std::error_code(errno, std::system_category()).message());
  if (!std::filesystem::is_directory(folder, ec))
    return fail(std::error_code(ENOTDIR, std::system_category()).message());
  return {};
}

std::string system_text(int code) {
  return std::error_code(code, std::system_category()).message();
}

// A keystore holds a few keys and certificates: a few kilobytes.
constexpr std::size_t max_keystore_bytes = 16 * 1024 * 1024;

// ".{name}.{pid}.tmp" beside the keystore: the private folder where keytool works.
std::filesystem::path work_folder(const std::filesystem::path& keystore, pid_t pid) {
  return keystore.parent_path() / fmt::format(".{}.{}.tmp", keystore.filename().string(), pid);
}

// Work folders that runs killed while keytool worked left behind: each holds a
// copy of the keystore, so none outlives the run that made it.
void remove_stale_work_folders(const std::filesystem::path& keystore) {
  const auto prefix = fmt::format(".{}.", keystore.filename().string());
  std::error_code ec;
  for (std::filesystem::directory_iterator it(keystore.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().native();
    // At least one character must stand between the prefix and ".tmp": for up.jks, the name
    // ".up.jks.4321.tmp" leaves the digits 4321.
    if (name.size() <= prefix.size() + 4 || !name.starts_with(prefix) || !name.ends_with(".tmp"))
      continue;
    auto digits = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4);
    auto pid = core::parse_u32(digits, core::PlusSign::refused);
    // kill takes 0 and negative numbers as process groups, and a value above 0x7FFFFFFF would turn
    // negative in pid_t.
    if (!pid || *pid == 0 || *pid > 0x7FFFFFFF) continue;
    // Signal 0 sends nothing and only tests whether the process exists. Anything but ESRCH, such
    // as EPERM for another user's process, means the folder's maker may still be at work.
    if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    // is_directory follows links, so the second test is what leaves a link alone.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::remove_all(it->path(), ignored);
  }
}

// keytool rewrites a keystore in place, so a full disk or a kill while it adds a
// key would cut the keystore short and lose the keys already in it; a new
// keystore would be readable by others until its mode is set. keytool works on a
// copy in a private folder beside the keystore instead (a new keystore starts
// there), and the copy, synced, replaces the keystore in one rename once keytool
// has finished. The keystore keeps its mode; a new one is 0600. A keystore reached
// through a symbolic link is replaced where the link points.
Result<void> run_keytool_on_copy(const std::filesystem::path& keystore, bool existed,
                                 const std::function<Result<void>(const std::string&)>& run) {
  std::error_code ec;
  auto target = keystore;
  // rename would replace the link itself, so it is resolved first; the work folder then lies
  // beside the real file, and the rename stays within one file system.
  if (existed && std::filesystem::is_symlink(keystore, ec)) {
    auto resolved = std::filesystem::canonical(keystore, ec);
    if (ec) return fail(fmt::format("{}: {}", keystore.string(), ec.message()));
    target = resolved;
  }
  // A bare up.jks has an empty parent path, which can't be listed or opened; "./up.jks" has one
  // that can.
  if (!target.has_parent_path()) target = std::filesystem::path(".") / target;

  std::optional<mode_t> mode;
  std::string bytes;
  if (existed) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0)
      return fail(fmt::format("{}: {}", target.string(), system_text(errno)));
    mode = info.st_mode & 07777;
    auto read = core::read_regular_file(target, max_keystore_bytes);
    if (!read) return fail(fmt::format("{}: {}", target.string(), read.error().message));
    bytes = std::move(*read);
  }

  remove_stale_work_folders(target);
  const auto work = work_folder(target, ::getpid());
  // The sweep above spares this name, as its process id is that of the running process. An earlier
  // process may have had the same id, and its leftover folder would make mkdir fail.
  std::filesystem::remove_all(work, ec);
  if (::mkdir(work.c_str(), 0700) != 0)
    return fail(fmt::format("{}: {}", work.string(), system_text(errno)));
  // Clears the work folder on every return below, so the copy goes whether keytool failed or not.
  // It holds a reference, so work must be declared before it and outlive it.
  struct RemoveWork {
    const std::filesystem::path& folder;
    ~RemoveWork() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  } remove_work{work};

  const auto copy = work / target.filename();
  if (existed)
    if (auto written = core::write_file_atomically(copy, bytes, core::Permissions::owner_only);
        !written)
      return fail(fmt::format("{}: {}", target.string(), written.error().message));
  if (auto ran = run(copy.string()); !ran) return ran;

  // This open also catches a run that reported success but left no keystore behind.
  int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("{}: {}", target.string(), system_text(errno)));
  int code = 0;
  // The copy is synced before it is renamed; otherwise a power loss could leave the keystore's
  // name on data that never reached the disk.
  if (::fchmod(fd, mode.value_or(0600)) != 0 || ::fsync(fd) != 0) code = errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code != 0) return fail(fmt::format("{}: {}", target.string(), system_text(code)));

  int moved = 0;
  if (existed) {
    moved = ::rename(copy.c_str(), target.c_str());
  } else {
    // Something made meanwhile under the keystore's name is never replaced.
    moved = ::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    // Some file systems answer EINVAL to this flag, and old kernels lack the call. link also
    // refuses a name that is taken, and the copy's own name then goes with the work folder.
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS))
      moved = ::link(copy.c_str(), target.c_str());
  }
  if (moved != 0) return fail(fmt::format("{}: {}", target.string(), system_text(errno)));
  // Syncing the folder makes the new name itself last. The keystore is already in place, so a
  // failure here isn't reported.
  if (int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return {};
}

std::string join(const std::vector<std::string>& list, std::string_view separator) {
  std::string out;
  for (const auto& entry : list) {
    if (!out.empty()) out += separator;
    out += entry;
  }
  return out;
}

}  // namespace

Result<std::string> run_keytool(const platform::Command& command) {
  auto output = platform::run_capture(command);
  if (!output) return fail(output.error().message);
  if (output->success()) return std::move(output->out);
  if (output->exit.signal)
    return fail(fmt::format("{} was stopped by signal {}", command.program, *output->exit.signal));
  // keytool prints its reason on standard output and progress ("Generating 2,048
  // bit RSA key pair...") on standard error, so a reason anywhere comes first.
  for (const auto* stream : {&output->out, &output->err}) {
    for (auto line : core::split_lines(*stream)) {
      auto trimmed = trim(line);
      if (trimmed.starts_with("keytool error: ")) return fail(first_meaningful_line(trimmed));
    }
  }
  // Without a marked reason, standard error is searched first. The added line break keeps its last
  // line from running into standard output.
  return fail(first_meaningful_line(output->err + "\n" + output->out));
}

Result<std::vector<std::string>> list_key_aliases(const std::filesystem::path& keystore,
                                                  const std::string& password) {
  auto output = run_keytool(keytool_command(
      {"-list", "-keystore", keystore.string(), "-storepass:env", std::string(password_variable)},
      password));
  if (!output) {
    if (output.error().message.find("password was incorrect") != std::string::npos)
      return fail("Wrong keystore password");
    return std::unexpected(output.error());
  }
  std::vector<std::string> aliases;
  std::string_view text = *output;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    // An entry's line looks like "upload, (date), PrivateKeyEntry," and the text before the first
    // comma is the alias, here upload. Entries that hold only a certificate lack this word and are
    // left out.
    if (line.find("PrivateKeyEntry") != std::string_view::npos)
      aliases.emplace_back(trim(line.substr(0, line.find(','))));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return aliases;
}

Result<std::filesystem::path> create_upload_key(const std::filesystem::path& keystore,
                                                const std::string& alias,
                                                const std::string& password,
                                                const std::string& dname) {
  if (core::character_count(password) < 6)
    return fail("The password must be at least 6 characters (keytool's minimum).");
  // keytool turns other characters into something else on some systems, and the
  // keystore would then not open with the password the user typed.
  if (std::ranges::any_of(password, [](char c) { return static_cast<unsigned char>(c) > 0x7F; }))
    return fail("The password must use ASCII characters only (keytool cannot take others).");

  std::error_code ec;
  // symlink_status doesn't follow links, so a link whose target is gone counts as existing. The
  // flag later decides between replacing the keystore and insisting that its name is still free.
  const bool existed = std::filesystem::exists(std::filesystem::symlink_status(keystore, ec));
  if (existed) {
    // Listing proves that the password opens the keystore before any folder or file is touched.
    auto aliases = list_key_aliases(keystore, password);
    if (!aliases) return std::unexpected(aliases.error());
    if (contains(*aliases, alias))
      return fail(fmt::format("The keystore already has a key named \"{}\".", alias));
  }

  if (keystore.has_parent_path()) {
    if (auto created = create_private_folders(keystore.parent_path()); !created)
      return std::unexpected(created.error());
  }

  const std::string variable(password_variable);
  auto created =
      run_keytool_on_copy(keystore, existed, [&](const std::string& copy) -> Result<void> {
        // With -noprompt and a full -dname keytool has nothing to ask. Store and key get the same
        // password, so the one kept in the credential store opens both. The validity of 10000 days
        // is a little over 27 years.
        auto generated = run_keytool(
            keytool_command({"-genkeypair", "-noprompt", "-keystore", copy, "-alias", alias,
                             "-keyalg", "RSA", "-keysize", "2048", "-validity", "10000", "-dname",
                             dname, "-storepass:env", variable, "-keypass:env", variable},
                            password));
        if (!generated) return std::unexpected(generated.error());
        return {};
      });
  if (!created) return std::unexpected(created.error());

  auto certificate = keystore;
  certificate.replace_filename(fmt::format("{}_upload_certificate.pem", alias));
  // The export reads the keystore under its real name, so it must come after the copy has been
  // moved there.
  auto exported = run_keytool(
      keytool_command({"-exportcert", "-rfc", "-keystore", keystore.string(), "-alias", alias,
                       "-file", certificate.string(), "-storepass:env", variable},
                      password));
  if (!exported) return std::unexpected(exported.error());
  return certificate;
}

Result<std::string> key_sha256_fingerprint(const std::filesystem::path& keystore,
                                           const std::string& alias, const std::string& password) {
  auto output =
      run_keytool(keytool_command({"-list", "-v", "-keystore", keystore.string(), "-alias", alias,
                                   "-storepass:env", std::string(password_variable)},
                                  password));
  if (!output) return std::unexpected(output.error());
  std::string_view text = *output;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = trim(text.substr(0, end));
    // "SHA256: AB:CD" gives "AB:CD". The colon in the test keeps out text such as SHA256withRSA,
    // and the first match wins.
    if (line.size() >= 7 && line.starts_with("SHA256:")) return std::string(trim(line.substr(7)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return fail("No SHA-256 fingerprint in keytool output");
}

// A comma separates the parts of a distinguished name, so one inside a value would start a new
// part. "Acme,Ltd" becomes "Acme Ltd".
std::string strip_dn_commas(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c == ',') c = ' ';
  return std::string(trim(out));
}

// Blank optional parts are left out, not written empty: name "Shop", a blank organisation and
// country "DE" give "CN=Shop, C=DE".
std::string upload_key_dname(std::string_view name, std::string_view organisation,
                             std::string_view country) {
  auto dname = fmt::format("CN={}", strip_dn_commas(name));
  if (!core::trim(organisation).empty())
    dname += fmt::format(", O={}", strip_dn_commas(organisation));
  if (!core::trim(country).empty()) dname += fmt::format(", C={}", strip_dn_commas(country));
  return dname;
}

// The path goes in as written, so storing and reading must spell it the same way to meet the same
// entry.
std::string keystore_credential_user(const std::filesystem::path& keystore) {
  return fmt::format("android-keystore:{}", keystore.string());
}

std::optional<std::string> read_keystore_password(const std::string& user) {
  auto secret = platform::credential_get(std::string(credential_service), user);
  // A failed lookup, a missing entry and an empty secret all give nullopt, so callers can't tell
  // them apart.
  if (!secret || !*secret || (*secret)->empty()) return std::nullopt;
  return **secret;
}

Result<void> store_keystore_password(const std::string& user, const std::string& password) {
  auto stored = platform::credential_set(std::string(credential_service), user, password);
  if (!stored)
    return fail(fmt::format("The system keyring refused the password: {}", stored.error().message));
  return {};
}

Result<std::string> save_keystore_password_task(const std::filesystem::path& keystore,
                                                const std::string& password,
                                                const std::string& alias) {
  // The password must open the keystore before it is stored, so a mistyped one doesn't replace one
  // that works.
  auto aliases = list_key_aliases(keystore, password);
  if (!aliases) return std::unexpected(aliases.error());
  if (auto stored = store_keystore_password(keystore_credential_user(keystore), password); !stored)
    return std::unexpected(stored.error());
  if (contains(*aliases, alias)) return fmt::format("Saved — the keystore has \"{}\"", alias);
  return fmt::format(
      "Saved, but the keystore has no \"{}\" key ({}). Create one below or change the alias.",
      alias, join(*aliases, ", "));
}

Result<std::string> create_upload_key_task(const std::filesystem::path& keystore,
                                           const std::string& alias, const std::string& password,
                                           const std::string& dname) {
  auto certificate = create_upload_key(keystore, alias, password, dname);
  if (!certificate) return std::unexpected(certificate.error());
  if (auto stored = store_keystore_password(keystore_credential_user(keystore), password); !stored)
    return std::unexpected(stored.error());
  // The key exists and its password is stored by now, so a fingerprint that can't be read leaves a
  // gap in the message instead of failing the task.
  auto fingerprint = key_sha256_fingerprint(keystore, alias, password).value_or("");
  return fmt::format(
      "Created \"{}\" · SHA-256 {} · certificate: {} — for an app already on Play, upload it under "
      "App integrity → Request upload key reset; for a new app, the first upload registers it.",
      alias, fingerprint, certificate->string());
}

// Links to regular files pass too. The ending is compared in lower case only: upload.jks passes,
// while ".jks" fails because its only dot comes first. debug.keystore is refused as the usual name
// of Android's debug keystore.
bool is_keystore_candidate(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  auto name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  auto extension = std::string_view(name).substr(dot + 1);
  return (extension == "keystore" || extension == "jks") && name != "debug.keystore";
}

std::vector<std::filesystem::path> find_keystore_candidates(
    const std::vector<std::filesystem::path>& folders) {
  std::vector<std::filesystem::path> found;
  for (const auto& folder : folders) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // A folder that can't be opened is passed over so that the others are still searched.
    if (ec) continue;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (is_keystore_candidate(it->path())) found.push_back(it->path());
    }
  }
  return found;
}

}  // namespace bq::accounts
