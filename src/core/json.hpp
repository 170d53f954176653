#pragma once
// The program's own JSON files: a strict reader and the two writers.
//
// Numbers keep the kind they were written in, so a reader can refuse what an
// integer field must not hold: digits alone give number_unsigned; a minus sign
// (also "-0") gives number_integer; a fraction, an exponent or an integer beyond
// 64 bits gives number_float.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace bq::json {

using Value = nlohmann::ordered_json;

enum class DuplicateKeys {
  // Any key given twice in one object fails with "duplicate field `{}`".
  reject,
  // Every member is kept, repeats included, in file order, so that a typed reader
  // decides per key (through `Fields`, or by walking `items()`). `find`, `at` and
  // `contains` then see only the first of repeated keys.
  keep,
};

struct ReadOptions {
  DuplicateKeys duplicate_keys = DuplicateKeys::reject;
};

// Appends a member to an object without looking for its key, in constant time;
// for writers whose keys are known to differ (the object interface searches).
void append_member(Value& object, std::string key, Value value);
// Room for `count` members, so that appending them moves none of those before.
void reserve_members(Value& object, std::size_t count);

// The member `key` of an object; null when the value is no object or has none.
const Value* member(const Value& value, std::string_view key);

// The member `key` of `*value` when it is a string; nothing for a null `value`.
std::optional<std::string> string_member(const Value* value, std::string_view key);

// One JSON value and nothing else: only space, tab, CR and LF around it, no
// byte-order mark, no comments, well-formed UTF-8. Values nobody asks for later
// are still checked. Nesting deeper than 128 levels is refused.
[[nodiscard]] Result<Value> parse(std::string_view text, ReadOptions options = {});

// Byte-equal to Python's json.dumps(value, indent=2, ensure_ascii=False): two
// spaces per level, "{}" and "[]" when empty, minimal escapes, raw UTF-8, no final
// line feed. Fails on a string that is not UTF-8 and on a non-finite number.
[[nodiscard]] Result<std::string> write_pretty(const Value& value);

// The same value on one line, without any blank: {"n":"x","t":1} and ["a","b"].
[[nodiscard]] Result<std::string> write_compact(const Value& value);

// How a value reads in an error message: "null", "boolean `true`", "integer `-1`",
// "floating point `1.5`", "string \"x\"", "array", "object".
std::string describe(const Value& value);

// "invalid type: {describe(found)}, expected {expected}"
Error invalid_type(const Value& found, std::string_view expected);

// The members of one object that a record knows. A known key given twice fails
// with "duplicate field `{}`"; other keys are skipped whatever their value. Works
// on documents read with either duplicate mode. The object must outlive this.
class Fields {
 public:
  // `expected` names the record in the error when `object` is not an object,
  // such as "struct ProjectState".
  [[nodiscard]] static Result<Fields> of(const Value& object, std::string_view expected,
                                         std::initializer_list<std::string_view> known);
  [[nodiscard]] static Result<Fields> of(const Value& object, std::string_view expected,
                                         std::span<const std::string_view> known);
  // Null when the key is absent.
  const Value* find(std::string_view key) const;

 private:
  std::vector<std::pair<std::string_view, const Value*>> m_found;
};

// Typed reading of one value; a wrong type is an `invalid_type` error.
//   std::string                 a string
//   bool                        true or false
//   std::uint32_t, uint64_t     number_unsigned in range (no sign, fraction or exponent)
//   std::optional<std::string>  a string, or null for none
//   std::optional<bool>         true, false, or null for none
//   std::vector<std::string>    an array of strings
//   std::vector<bool>           an array of booleans
template <class T>
[[nodiscard]] Result<T> as(const Value& value);

template <>
Result<std::string> as<std::string>(const Value& value);
template <>
Result<bool> as<bool>(const Value& value);
template <>
Result<std::uint32_t> as<std::uint32_t>(const Value& value);
template <>
Result<std::uint64_t> as<std::uint64_t>(const Value& value);
template <>
Result<std::optional<std::string>> as<std::optional<std::string>>(const Value& value);
template <>
Result<std::optional<bool>> as<std::optional<bool>>(const Value& value);
template <>
Result<std::vector<std::string>> as<std::vector<std::string>>(const Value& value);
template <>
Result<std::vector<bool>> as<std::vector<bool>>(const Value& value);

// Sets `out` when the key is present; an absent key leaves `out` at its default.
template <class T>
[[nodiscard]] Result<void> read_field(const Fields& fields, std::string_view key, T& out) {
  const Value* value = fields.find(key);
  if (!value) return {};
  auto read = as<T>(*value);
  if (!read) return std::unexpected(std::move(read.error()));
  out = std::move(*read);
  return {};
}

// Like read_field, but an absent key fails with "missing field `{}`".
template <class T>
[[nodiscard]] Result<void> require_field(const Fields& fields, std::string_view key, T& out) {
  if (!fields.find(key)) return fail(fmt::format("missing field `{}`", key));
  return read_field(fields, key, out);
}

}  // namespace bq::json
