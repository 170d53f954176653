#pragma once
// The Version step's arithmetic: bumping one part of a version and reading a
// typed build number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bq::steps {

// Always three parts: unreadable parts count as 0, a missing part is 0, parts
// after the third are dropped, and the parts after `part` become 0.
std::string bump_version(std::string_view version, int part);

// The trimmed text as a positive 32-bit number (one leading "+" allowed);
// nothing for 0, a sign alone, any other character or a value too large.
std::optional<std::uint32_t> parse_build_number(std::string_view text);

}  // namespace bq::steps
