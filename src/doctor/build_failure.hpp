#pragma once
// Why an Android build failed for Java, read from Gradle's words in the log.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "doctor/java_discovery.hpp"

namespace bq::doctor {

// Gradle cannot run on the Java it was started with (its major).
struct JavaIncompatible {
  std::uint32_t major = 0;
  bool operator==(const JavaIncompatible&) const = default;
};
// The Java in use is too old; the least major required.
struct JavaNeeded {
  std::uint32_t major = 0;
  bool operator==(const JavaNeeded&) const = default;
};
struct JavaMissing {
  bool operator==(const JavaMissing&) const = default;
};
using JavaProblem = std::variant<JavaIncompatible, JavaNeeded, JavaMissing>;

std::string_view leading_digits(std::string_view text);
// The number after the first occurrence of the phrase and any white space.
std::optional<std::uint32_t> number_after(std::string_view line, std::string_view phrase);

// The earliest line with a known phrase decides; none when no line has one.
std::optional<JavaProblem> classify_build_java_error(const std::vector<std::string>& lines);

std::string explain_build_java_failure(const JavaProblem& problem, std::uint32_t gradle_major,
                                       std::uint32_t gradle_minor);

// The installed Java that would cure the problem, by the usual pick.
std::optional<JavaInstall> pick_java_among(const std::vector<JavaInstall>& installs,
                                           std::uint32_t gradle_major, std::uint32_t gradle_minor,
                                           const JavaProblem& problem);

}  // namespace bq::doctor
