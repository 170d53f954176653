#include "doctor/dioxus_toml.hpp"

#include <fmt/core.h>

#include <cstdint>
#include <optional>

#include "core/text.hpp"

namespace bq::doctor {

namespace {

struct KeyLine {
  std::string_view key;
  std::string_view value;  // after the first "=", untrimmed
};

// Follows the section headers; true while inside [android].
struct SectionTracker {
  bool android = false;
  // True when the line was a header.
  bool feed(std::string_view trimmed) {
    if (!trimmed.starts_with('[')) return false;
    android = trimmed == "[android]";
    return true;
  }
};

std::optional<KeyLine> key_line(std::string_view trimmed) {
  if (trimmed.starts_with('#')) return std::nullopt;
  auto eq = trimmed.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return KeyLine{core::trim(trimmed.substr(0, eq)), trimmed.substr(eq + 1)};
}

std::optional<std::uint32_t> number(std::string_view value) {
  return core::parse_u32(core::trim(value), core::PlusSign::allowed);
}

std::string_view indent_of(std::string_view line) {
  return line.substr(0, line.size() - core::trim_start(line).size());
}

// Change in bracket depth over a line of TOML, brackets inside strings and
// after a comment not counted.
int bracket_change(std::string_view text) {
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == '\\' && quote == '"') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#') {
      break;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    }
  }
  return depth;
}

}  // namespace

std::vector<std::string> check_dioxus_toml(std::string_view content) {
  std::vector<std::string> problems;
  std::optional<std::uint32_t> target_sdk;
  SectionTracker section;
  for (auto line : core::split_lines(content)) {
    auto trimmed = core::trim(line);
    if (section.feed(trimmed) || !section.android) continue;
    auto entry = key_line(trimmed);
    if (!entry) continue;
    if (entry->key == "target_sdk") {
      target_sdk = number(entry->value);
    } else if (entry->key == "permissions" && core::trim(entry->value).starts_with('[')) {
      problems.emplace_back(
          "permissions = [...] is rejected by dx 0.7.10 (INTERNET is added anyway)");
    } else if (entry->key == "min_sdk_version") {
      problems.emplace_back("min_sdk_version is ignored by dx 0.7 — it's min_sdk");
    } else if (entry->key == "target_sdk_version") {
      problems.emplace_back("target_sdk_version is ignored by dx 0.7 — it's target_sdk");
    }
  }
  if (target_sdk && *target_sdk < play_target_sdk)
    problems.push_back(
        fmt::format("target_sdk = {} — Google Play requires 36 for updates", *target_sdk));
  return problems;
}

std::string fix_dioxus_toml(std::string_view content) {
  auto lines = core::split_lines(content);
  bool has_target = false;
  for (auto line : lines) {
    auto trimmed = core::trim(line);
    if (trimmed.starts_with("target_sdk") && !trimmed.starts_with("target_sdk_version"))
      has_target = true;
  }

  // Keys the section has already: writing one of them again would make the
  // file invalid TOML, which dx then rejects as a whole.
  bool has_compile = false, has_min = false;
  {
    SectionTracker keys;
    for (auto line : lines) {
      auto trimmed = core::trim(line);
      if (keys.feed(trimmed) || !keys.android) continue;
      if (auto entry = key_line(trimmed)) {
        has_compile = has_compile || entry->key == "compile_sdk";
        has_min = has_min || entry->key == "min_sdk";
      }
    }
  }

  std::vector<std::string> out;
  SectionTracker section;
  // Depth of an open permissions array being dropped over several lines.
  int dropping = 0;
  for (auto line : lines) {
    if (dropping > 0) {
      dropping += bracket_change(line);
      continue;
    }
    auto trimmed = core::trim(line);
    if (section.feed(trimmed) || !section.android) {
      out.emplace_back(line);
      continue;
    }
    auto entry = key_line(trimmed);
    if (!entry) {
      out.emplace_back(line);
      continue;
    }
    auto indent = std::string(indent_of(line));
    auto value = core::trim(entry->value);
    if (entry->key == "target_sdk" || entry->key == "compile_sdk") {
      auto n = number(entry->value);
      if (n && *n < play_target_sdk)
        out.push_back(fmt::format("{}{} = {}", indent, entry->key, play_target_sdk));
      else
        out.emplace_back(line);
    } else if (entry->key == "permissions" && value.starts_with('[')) {
      // The whole array goes, also when it continues over further lines.
      dropping = bracket_change(value);
    } else if (entry->key == "min_sdk_version") {
      if (!has_min) out.push_back(fmt::format("{}min_sdk = {}", indent, value));
      has_min = true;
    } else if (entry->key == "target_sdk_version") {
      if (!has_target) {
        out.push_back(fmt::format("{}target_sdk = {}", indent, play_target_sdk));
        if (!has_compile) out.push_back(fmt::format("{}compile_sdk = {}", indent, play_target_sdk));
        has_target = true;
        has_compile = true;
      }
    } else {
      out.emplace_back(line);
    }
  }
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) text += '\n';
    text += out[i];
  }
  if (content.ends_with('\n')) text += '\n';
  return text;
}

}  // namespace bq::doctor
