/*
 * Finds a Java problem in the lines of a build log, words it for the user and picks an installed
 * Java that avoids it. Classification reduces the log to one variant value, and that value then
 * steers both the message and the choice of installs.
 */
#include "doctor/build_failure.hpp"

#include <fmt/core.h>

#include "core/text.hpp"
#include "doctor/java_for_builds.hpp"

namespace bq::doctor {

namespace {

bool contains(std::string_view line, std::string_view phrase) {
  return line.find(phrase) != std::string_view::npos;
}

// Tests run in order and the first match wins. A phrase with no readable number after it does not
// match, so the later tests still get the line.
std::optional<JavaProblem> classify_line(std::string_view line) {
  if (auto n = number_after(line, "Unsupported class file major version"))
    return JavaIncompatible{*n < 44 ? 0 : *n - 44};
  if (auto n = number_after(line, "configured to use incompatible Java"))
    return JavaIncompatible{*n};
  if (auto n =
          number_after(line, "Unsupported Java. Your build is currently configured to use Java"))
    return JavaIncompatible{*n};
  // The line names two versions; the one after "requires Java" is wanted, not the one in use.
  if (contains(line, "You are currently using Java"))
    if (auto n = number_after(line, "requires Java")) return JavaNeeded{*n};
  if (auto n = number_after(line, "requires at least JVM runtime version")) return JavaNeeded{*n};
  if (auto n = number_after(line, "Gradle requires JVM")) return JavaNeeded{*n};
  if (contains(line, "Unable to locate a Java Runtime") ||
      contains(line, "JAVA_HOME is not set and no 'java' command") ||
      contains(line, "JAVA_HOME is set to an invalid directory"))
    return JavaMissing{};
  return std::nullopt;
}

}  // namespace

std::string_view leading_digits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return text.substr(0, n);
}

std::optional<std::uint32_t> number_after(std::string_view line, std::string_view phrase) {
  auto at = line.find(phrase);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = core::trim_start(line.substr(at + phrase.size()));
  auto digits = leading_digits(rest);
  if (digits.empty()) return std::nullopt;
  // Reading stops at the first non-digit, so "17.0.2" gives 17. Digits that overflow 32 bits count
  // as no number.
  return core::parse_u32(digits, core::PlusSign::refused);
}

std::optional<JavaProblem> classify_build_java_error(const std::vector<std::string>& lines) {
  for (const auto& line : lines)
    if (auto problem = classify_line(line)) return problem;
  return std::nullopt;
}

std::string explain_build_java_failure(const JavaProblem& problem, std::uint32_t gradle_major,
                                       std::uint32_t gradle_minor) {
  if (auto* incompatible = std::get_if<JavaIncompatible>(&problem)) {
    auto highest = max_java_for_gradle(gradle_major, gradle_minor);
    // Only a major above Gradle's limit is called too new; otherwise the message gives no reason.
    if (incompatible->major > highest)
      return fmt::format(
          "The build failed because Java {} is too new for Gradle {}.{} (it runs on Java up to "
          "{}).",
          incompatible->major, gradle_major, gradle_minor, highest);
    return fmt::format("The build failed because Gradle can't run on Java {}.",
                       incompatible->major);
  }
  if (auto* needed = std::get_if<JavaNeeded>(&problem))
    return fmt::format("The build failed because it needs Java {} or newer.", needed->major);
  return "The build failed because it couldn't find Java.";
}

std::optional<JavaInstall> pick_java_among(const std::vector<JavaInstall>& installs,
                                           std::uint32_t gradle_major, std::uint32_t gradle_minor,
                                           const JavaProblem& problem) {
  std::vector<JavaInstall> cures;
  for (const auto& install : installs) {
    // JavaMissing matches neither test below, so every install stays a candidate.
    bool cures_it = true;
    if (auto* needed = std::get_if<JavaNeeded>(&problem)) cures_it = install.major >= needed->major;
    if (auto* incompatible = std::get_if<JavaIncompatible>(&problem))
      cures_it = install.major != incompatible->major;
    if (cures_it) cures.push_back(install);
  }
  return pick_java_for_gradle(cures, gradle_major, gradle_minor);
}

}  // namespace bq::doctor
