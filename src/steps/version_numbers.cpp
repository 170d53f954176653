/*
 * Splits version text at its dots, raises one of the three numbers and joins them again; typed
 * build numbers go through the same strict digit parser.
 */
#include "steps/version_numbers.hpp"

#include <array>
#include <charconv>
#include <vector>

#include "core/text.hpp"

namespace bq::steps {

namespace {

// One leading "+", then digits only; anything else is nothing.
template <class Number>
std::optional<Number> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  Number value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first other character, so the end check rejects 12a; a value too large
  // sets ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string bump_version(std::string_view version, int part) {
  std::array<std::uint64_t, 3> numbers{};
  std::size_t index = 0;
  while (index < numbers.size()) {
    auto dot = version.find('.');
    numbers[index++] = parse_unsigned<std::uint64_t>(version.substr(0, dot)).value_or(0);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  // A negative part becomes a huge index here, so like 3 and above it raises nothing.
  auto at = static_cast<std::size_t>(part);
  if (at < numbers.size()) {
    // 1.x.3 with part 1 is read as 1, 0, 3 and gives 1.1.0.
    numbers[at] += 1;
    for (auto later = at + 1; later < numbers.size(); ++later) numbers[later] = 0;
  }
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
         std::to_string(numbers[2]);
}

std::optional<std::uint32_t> parse_build_number(std::string_view text) {
  auto number = parse_unsigned<std::uint32_t>(core::trim(text));
  if (!number || *number == 0) return std::nullopt;
  return number;
}

}  // namespace bq::steps
