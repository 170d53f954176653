/*
 * Carries out the FixAction of a doctor row and words the outcome. apply_doctor_fix picks the path
 * by type: installing targets and changing the dioxus version go through fix_command,
 * run_fix_command and fix_success_text, while Android Studio and Dioxus.toml have helpers of their
 * own. A failed program is reduced to one line of its standard error, so the row can show it.
 * Calls block until the program or the file write is done, except that Android Studio is started
 * detached.
 */
#include "doctor/doctor_fixes.hpp"

#include <fmt/core.h>

#include <system_error>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "doctor/dioxus_toml.hpp"
#include "doctor/install_help.hpp"
#include "platform/environment.hpp"
#include "platform/known_folders.hpp"

namespace bq::doctor {

namespace {

// Merges several lambdas into one visitor for std::visit. A new FixAction type without a matching
// lambda then fails to compile, so it cannot be forgotten in those places.
template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out;
}

// Tries the candidates in order and stops at the first that starts; one that cannot be started
// just passes the turn to the next.
Result<std::string> open_android_studio() {
  for (const auto& candidate : android_studio_candidates()) {
    platform::Command command;
    command.program = candidate.string();
    if (platform::spawn_detached(command))
      return std::string("Android Studio opened — use More Actions → SDK Manager");
  }
  return fail(
      fmt::format("Android Studio not found — install it from {}", android_studio_download_url));
}

// Reads the file afresh, because it may have changed since the check that offered the fix.
Result<std::string> fix_dioxus_toml_file(const std::filesystem::path& project) {
  auto file = project / "Dioxus.toml";
  auto text = core::read_file(file);
  if (!text) return std::unexpected(text.error());
  auto fixed = fix_dioxus_toml(*text);
  if (!fixed) return std::unexpected(fixed.error());
  // Leaves the file untouched when the repair changes nothing, for instance when it was corrected
  // by hand after the check.
  if (*fixed == *text) return std::string("Dioxus.toml needs no change");
  // The atomic write means that a failure halfway does not leave a half-written Dioxus.toml.
  auto written = core::write_file_atomically(file, *fixed);
  if (!written) return std::unexpected(written.error());
  return std::string("Dioxus.toml updated");
}

}  // namespace

std::string fix_action_label(const FixAction& fix) {
  return std::visit(
      overloaded{
          [](const FixInstallTargets&) { return std::string("Install"); },
          [](const FixUseDioxus& f) { return fmt::format("Use Dioxus {}", f.version); },
          [](const FixOpenAndroidStudio&) { return std::string("Open Android Studio"); },
          [](const FixDioxusToml&) { return std::string("Fix Dioxus.toml"); },
          [](const FixUseJava& f) { return fmt::format("Use Java {}", f.major); },
      },
      fix);
}

namespace {

// A line of a Rust backtrace ("  15: <unknown>", "at src/main.rs:3:1") or its
// frame around it: never the tool's own words.
bool backtrace_line(std::string_view line) {
  auto text = core::trim(line);
  if (text == "stack backtrace:" || text.starts_with("at ")) return true;
  if (text.starts_with("note:") && text.find("backtrace") != std::string_view::npos) return true;
  // Frame lines begin with a number and a colon: "15: <unknown>" is one, while "15 targets failed"
  // is not and may still be reported.
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  return digits > 0 && digits < text.size() && text[digits] == ':';
}

}  // namespace

// An "error" line anywhere wins over later lines, since tools often print hints after it. Lines
// are trimmed before the test, so an indented one counts too.
std::string fix_error_line(const std::vector<std::string>& lines) {
  for (const auto& line : lines)
    if (core::trim(line).starts_with("error")) return std::string(core::trim(line));
  // Searches from the end, as the last words usually tell why the tool stopped. With "cannot reach
  // server", "stack backtrace:" and "15: <unknown>", the last two are skipped and the first is
  // returned.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (!core::trim(*it).empty() && !backtrace_line(*it)) return std::string(core::trim(*it));
  return "failed";
}

std::optional<std::string> run_fix_command(const platform::Command& command) {
  auto output = platform::run_capture(command);
  if (!output) return output.error().message;
  // The exit status alone decides success, so warnings on standard error do not make a fix fail.
  if (output->success()) return std::nullopt;
  std::vector<std::string> lines;
  for (auto line : core::split_lines(output->err)) lines.emplace_back(line);
  return fix_error_line(lines);
}

// Tests the types with get_if, so unlike the visitors a new FixAction type compiles here unnoticed
// and gives none.
std::optional<platform::Command> fix_command(const std::filesystem::path& project,
                                             const FixAction& fix) {
  platform::Command command;
  if (const auto* targets = std::get_if<FixInstallTargets>(&fix)) {
    command.program = "rustup";
    command.args = {"target", "add"};
    // Each target is an argument of its own, so one rustup call installs them all.
    command.args.insert(command.args.end(), targets->targets.begin(), targets->targets.end());
    return command;
  }
  if (const auto* dioxus = std::get_if<FixUseDioxus>(&fix)) {
    command.program = "cargo";
    // --precise pins exactly the version given, where a plain update would take the newest one
    // allowed. Cargo works on the lock file of the folder it runs in, hence the cwd below.
    command.args = {"update", "-p", "dioxus", "--precise", dioxus->version};
    command.cwd = project;
    return command;
  }
  return std::nullopt;
}

// Empty for the fixes that run no program; their texts come from their own helpers.
std::string fix_success_text(const FixAction& fix) {
  if (const auto* targets = std::get_if<FixInstallTargets>(&fix))
    return fmt::format("Installed {}", joined(targets->targets));
  if (const auto* dioxus = std::get_if<FixUseDioxus>(&fix))
    return fmt::format("Project now uses dioxus {} (Cargo.lock updated — commit it)",
                       dioxus->version);
  return {};
}

// The order is the order of trying: a launcher the user has on PATH comes before the home folder,
// and that before the system-wide folders.
std::vector<std::filesystem::path> android_studio_candidates() {
  std::vector<std::filesystem::path> candidates;
  if (auto on_path = platform::find_on_path("android-studio")) candidates.push_back(*on_path);
  std::vector<std::filesystem::path> folders;
  if (auto home = platform::home_folder()) folders.push_back(*home / "android-studio");
  folders.emplace_back("/opt/android-studio");
  folders.emplace_back("/snap/android-studio/current");
  for (const auto& folder : folders) {
    auto script = folder / "bin" / "studio.sh";
    // With an error code, a folder that is absent or may not be read is just skipped instead of
    // throwing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(script, ec)) candidates.push_back(script);
  }
  return candidates;
}

Result<std::string> apply_doctor_fix(const std::filesystem::path& project, const FixAction& fix) {
  return std::visit(overloaded{
                        [&](const FixInstallTargets&) -> Result<std::string> {
                          // The result is dereferenced unchecked because fix_command gives a
                          // command for both types that use it here. A type moved to this path
                          // needs its command there first.
                          if (auto failure = run_fix_command(*fix_command(project, fix)))
                            return fail(*failure);
                          return fix_success_text(fix);
                        },
                        [&](const FixUseDioxus&) -> Result<std::string> {
                          if (auto failure = run_fix_command(*fix_command(project, fix)))
                            return fail(*failure);
                          return fix_success_text(fix);
                        },
                        [](const FixOpenAndroidStudio&) { return open_android_studio(); },
                        [&](const FixDioxusToml&) { return fix_dioxus_toml_file(project); },
                        [](const FixUseJava&) -> Result<std::string> { return std::string(); },
                    },
                    fix);
}

}  // namespace bq::doctor
