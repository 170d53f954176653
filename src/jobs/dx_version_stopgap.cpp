/*
 * Compares the version that dx reports with the dioxus version locked in Cargo.lock and words the
 * refusal when they differ. The output is split into words and the lock text scanned line by line.
 * A lock that yields no version lets every Dioxus dx pass.
 */
#include "jobs/dx_version_stopgap.hpp"

#include <fmt/format.h>

#include <sstream>
#include <vector>

#include "core/text.hpp"

namespace bq::jobs {

namespace {

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Relies on the version line directly following the name line; the first dioxus entry decides. The
// line `version = "0.6.3"` gives 0.6.3, since `version = ` is 10 characters long.
std::optional<std::string> dioxus_in_lock(std::string_view lock) {
  auto lines = core::split_lines(lock);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (core::trim(lines[i]) != "name = \"dioxus\"") continue;
    auto next = core::trim(lines[i + 1]);
    if (!next.starts_with("version = ")) return std::nullopt;
    return std::string(core::strip_char(next.substr(10), '"'));
  }
  return std::nullopt;
}

}  // namespace

Result<void> check_dx_matches_project(const std::optional<std::string>& dx_version_output,
                                      const std::optional<std::string>& cargo_lock_text) {
  // Absent output counts as empty, so both end in the same "not found" refusal.
  auto words = words_of(dx_version_output.value_or(""));
  if (words.empty())
    return fail("dx not found — install it with: cargo install dioxus-cli --locked");
  if (words[0] != "dioxus" || words.size() < 2)
    return fail(fmt::format(
        "the dx found is {}'s, not the Dioxus CLI — install it with: cargo install dioxus-cli "
        "--locked",
        words[0]));
  const auto& dx = words[1];
  auto project = cargo_lock_text ? dioxus_in_lock(*cargo_lock_text) : std::nullopt;
  if (project && *project != dx)
    return fail(fmt::format(
        "dx is {} but this project uses dioxus {} — the Doctor above can switch the project to {}.",
        dx, *project, dx));
  return {};
}

}  // namespace bq::jobs
