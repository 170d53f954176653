/*
 * Turns two kinds of text into dioxus versions: the captured output of dx and the text of a
 * Cargo.lock. Neither function runs a program or opens a file.
 */
#include "doctor/dioxus_version.hpp"

#include <vector>

#include "core/text.hpp"

namespace bq::doctor {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> found;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    auto start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) found.push_back(text.substr(start, i - start));
  }
  return found;
}

}  // namespace

DxVersion parse_dx_version(const std::optional<std::string>& output) {
  if (!output) return DxNotFound{};
  // "dioxus 0.7.1 (abc)" gives three words and the second is the version; a lone "dioxus" has no
  // version to take, so it ends as DxForeign.
  auto found = words(*output);
  if (found.empty()) return DxNotFound{};
  if (found.size() >= 2 && found[0] == "dioxus") return DxDioxus{std::string(found[1])};
  return DxForeign{std::string(found[0])};
}

std::optional<std::string> read_dioxus_version_from_lock(std::string_view lock_text) {
  auto lines = core::split_lines(lock_text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (core::trim(lines[i]) != R"(name = "dioxus")") continue;
    if (i + 1 >= lines.size()) return std::nullopt;
    auto next = core::trim(lines[i + 1]);
    constexpr std::string_view key = "version = ";
    // Only the line directly below the name counts, so any other line there ends the search with
    // none. `version = "0.7.1"` gives 0.7.1.
    if (next.size() <= 9 || !next.starts_with(key)) return std::nullopt;
    return std::string(core::strip_char(next.substr(key.size()), '"'));
  }
  return std::nullopt;
}

}  // namespace bq::doctor
