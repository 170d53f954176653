/*
 * Reads JSON text into a tree, writes trees back as text and turns single values into C++ types.
 * Reading feeds the library's event parser into a builder with its own stack of open containers,
 * so depth and repeated keys are decided here. Writing walks the tree recursively and appends to
 * one string, with its own float and string formatting. Typed reading first picks the known
 * members of an object, then converts each value. Failures come back as Result values, and the
 * first one ends the work.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "core/text.hpp"

namespace bq::json {

namespace {

// Counts open containers: 128 nested arrays are read, and the 129th opening bracket fails.
constexpr std::size_t max_depth = 128;

using Members = std::vector<std::pair<const std::string, Value>>;

// The object's storage is a vector of members; appending to it directly keeps
// repeated keys, which the map interface would merge.
Members& members_of(Value& object) {
  // ordered_json's object type derives from this vector type, so the cast reaches the same storage
  // without a copy. get_ref throws when the value is not an object.
  return static_cast<Members&>(object.get_ref<Value::object_t&>());
}

}  // namespace

void append_member(Value& object, std::string key, Value value) {
  // Growth of the storage relocates earlier members, so pointers from member() or Fields do not
  // survive it unless room was reserved.
  members_of(object).emplace_back(std::move(key), std::move(value));
}

void reserve_members(Value& object, std::size_t count) {
  members_of(object).reserve(count);
}

const Value* member(const Value& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const Value* value, std::string_view key) {
  if (!value) return std::nullopt;
  const auto* found = member(*value, key);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

namespace {

// Receives the parser's events and builds the tree. Each callback returns true to go on; false
// stops the parser, with the reason kept in m_error for finish().
class Builder {
 public:
  explicit Builder(DuplicateKeys duplicates) : m_duplicates(duplicates) {}

  bool null() { return place(Value(nullptr)); }
  bool boolean(bool v) { return place(Value(v)); }
  bool number_integer(Value::number_integer_t v) { return place(Value(v)); }
  bool number_unsigned(Value::number_unsigned_t v) { return place(Value(v)); }
  bool number_float(Value::number_float_t v, const Value::string_t&) { return place(Value(v)); }
  bool string(Value::string_t& v) { return place(Value(std::move(v))); }
  bool binary(Value::binary_t&) { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Value::string_t& key) {
    Frame& top = m_stack.back();
    // The set is filled only in reject mode, as && stops before the insert otherwise. insert
    // copies the key, so it is still whole for the message and for m_key.
    if (m_duplicates == DuplicateKeys::reject && !top.keys.insert(key).second)
      return fail_with(fmt::format("duplicate field `{}`", key));
    // Held until the value arrives. In {"a":{"b":1}} the inner object is added under "a" before
    // "b" overwrites this.
    m_key = std::move(key);
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, ..." without its tag.
    std::string_view what = e.what();
    if (what.starts_with('[')) {
      if (const auto end = what.find("] "); end != std::string_view::npos)
        what.remove_prefix(end + 2);
    }
    return fail_with(std::string(what));
  }

  Result<Value> finish(bool completed) {
    // An error recorded by a callback says more than the parser's bare false, so it goes first.
    // The error and the root are moved out, so this can be called only once.
    if (m_error) return std::unexpected(std::move(*m_error));
    if (!completed) return bq::fail("invalid JSON");
    return std::move(m_root);
  }

 private:
  // An object's members gather here until it closes: the object's own storage
  // holds const keys, so each growth of it would copy every member (and all
  // that is nested in them) instead of moving them.
  struct Frame {
    // Points into m_root, the parent's array or the parent's members. It stays valid while the
    // frame is open because the parent gains nothing until then, and a frame moved by the growth
    // of m_stack keeps its members' buffer.
    Value* container;
    std::vector<std::pair<std::string, Value>> members;
    std::unordered_set<std::string> keys;
  };

  bool fail_with(std::string message) {
    if (!m_error) m_error = Error{std::move(message)};
    return false;
  }

  // Puts a value where the parse now stands and returns its address, which open() needs to fill a
  // container in place. An empty stack means the root; inside an object the value takes the key
  // held in m_key.
  Value* add(Value v) {
    if (m_stack.empty()) {
      m_root = std::move(v);
      return &m_root;
    }
    Value& container = *m_stack.back().container;
    if (container.is_array()) {
      auto& elements = container.get_ref<Value::array_t&>();
      elements.push_back(std::move(v));
      return &elements.back();
    }
    auto& members = m_stack.back().members;
    members.emplace_back(std::move(m_key), std::move(v));
    return &members.back().second;
  }

  bool place(Value v) {
    add(std::move(v));
    return true;
  }

  bool open(Value v) {
    if (m_stack.size() >= max_depth) return fail_with("recursion limit exceeded");
    // add() runs before the push, while back() is still the parent. The new frame then refers to
    // the container already in its place in the tree.
    m_stack.push_back(Frame{add(std::move(v)), {}, {}});
    return true;
  }

  bool close() {
    Frame& top = m_stack.back();
    if (top.container->is_object()) {
      Members& members = members_of(*top.container);
      // Reserving the full count means one allocation, so no member is copied by growth while the
      // others are moved in. Repeated keys pass through in order.
      members.reserve(top.members.size());
      for (auto& [key, value] : top.members) members.emplace_back(std::move(key), std::move(value));
    }
    m_stack.pop_back();
    return true;
  }

  DuplicateKeys m_duplicates;
  Value m_root;
  std::vector<Frame> m_stack;
  std::string m_key;
  std::optional<Error> m_error;
};

// Python's repr of a float: the shortest digits that read back the same, fixed
// notation while the decimal exponent is between -4 and 16, else d.ddde+XX.
std::string format_float(double v) {
  // v must be finite, since the steps below look for an exponent. The longest output, such as
  // -1.7976931348623157e+308, has 24 characters, so the buffer suffices and ec needs no check.
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific);
  (void)ec;
  const std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));

  std::string out;
  std::size_t pos = 0;
  if (sci[pos] == '-') {
    out.push_back('-');
    ++pos;
  }
  // Splits the text into bare digits and exponent: 12.5 arrives as 1.25e+01 and gives "125" and 1.
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e_pos; ++i)
    if (sci[i] != '.') digits.push_back(sci[i]);
  int exponent = 0;
  std::string_view exponent_text = sci.substr(e_pos + 1);
  // from_chars accepts a minus sign but no plus sign.
  if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  const int point = exponent + 1;  // digits before the decimal point
  const int count = static_cast<int>(digits.size());
  // point is one more than the exponent, so fixed notation covers exponents -4 to 15: 0.0001 stays
  // as it is, 0.00001 becomes 1e-05, and 1e16 becomes 1e+16.
  if (point > -4 && point <= 16) {
    // 0.0001 has digits "1" and point -3: "0.", three zeros, then "1".
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (point >= count) {
      // 1500 has digits "15" and point 4, so two zeros follow. The ".0" keeps the number a float
      // when it is read again.
      out += digits;
      out.append(static_cast<std::size_t>(point - count), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(point));
    }
  } else {
    out += digits[0];
    if (count > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
  }
  return out;
}

Result<void> write_string(std::string_view text, std::string& out) {
  if (!core::is_valid_utf8(text)) return bq::fail("text is not valid UTF-8");
  out.push_back('"');
  // Runs of bytes that need no escape go over in one piece.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    // Without the cast, bytes of multi-byte characters would be negative where char is signed and
    // would be escaped as control characters.
    if (ch != '"' && ch != '\\' && static_cast<unsigned char>(ch) >= 0x20) continue;
    // plain marks the first byte not yet copied. For a"b the quote at index 1 sends "a" over, sets
    // plain to 2 and adds the escape; "b" follows after the loop.
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += fmt::format("\\u{:04x}", static_cast<unsigned>(ch));
    }
  }
  out.append(text.substr(plain));
  out.push_back('"');
  return {};
}

// indent < 0: compact.
Result<void> write_value(const Value& value, int indent, int level, std::string& out) {
  // Compact output gets no breaks. With indent 2, [1] becomes a bracket, a break with two spaces,
  // 1, a break with none, and the closing bracket.
  auto line_break = [&](int at_level) {
    if (indent < 0) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent * at_level), ' ');
  };
  switch (value.type()) {
    case Value::value_t::null:
      out += "null";
      return {};
    case Value::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return {};
    case Value::value_t::number_integer:
      out += fmt::format("{}", value.get<Value::number_integer_t>());
      return {};
    case Value::value_t::number_unsigned:
      out += fmt::format("{}", value.get<Value::number_unsigned_t>());
      return {};
    case Value::value_t::number_float: {
      const double v = value.get<double>();
      if (!std::isfinite(v)) return bq::fail("a number that is not finite cannot be written");
      out += format_float(v);
      return {};
    }
    case Value::value_t::string:
      return write_string(value.get_ref<const std::string&>(), out);
    case Value::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return {};
      }
      out.push_back('[');
      bool first = true;
      for (const Value& element : value) {
        if (!first) out.push_back(',');
        first = false;
        line_break(level + 1);
        // The first failure ends the whole walk, and write() drops the partial text in out.
        if (auto r = write_value(element, indent, level + 1, out); !r) return r;
      }
      line_break(level);
      out.push_back(']');
      return {};
    }
    case Value::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return {};
      }
      out.push_back('{');
      bool first = true;
      // items() follows the storage, so member order is kept and repeated keys are written again.
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        line_break(level + 1);
        if (auto r = write_string(key, out); !r) return r;
        out += indent < 0 ? ":" : ": ";
        if (auto r = write_value(member, indent, level + 1, out); !r) return r;
      }
      line_break(level);
      out.push_back('}');
      return {};
    }
    case Value::value_t::binary:
    case Value::value_t::discarded:
      break;
  }
  return bq::fail("a value of this kind cannot be written as JSON");
}

Result<std::string> write(const Value& value, int indent) {
  std::string out;
  if (auto r = write_value(value, indent, 0, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace

Result<Value> parse(std::string_view text, ReadOptions options) {
  // The underlying lexer would skip a byte-order mark silently.
  if (text.starts_with("\xEF\xBB\xBF")) return bq::fail("a byte-order mark is not allowed");
  Builder builder(options.duplicate_keys);
  try {
    // The two flags make anything after the value an error, and comments an error instead of
    // skipped text. Parser and builder failures arrive as false; the catch is for what is thrown,
    // such as by a failed allocation.
    const bool completed = Value::sax_parse(text.begin(), text.end(), &builder,
                                            nlohmann::detail::input_format_t::json, true, false);
    return builder.finish(completed);
  } catch (const std::exception& e) {
    return bq::fail(e.what());
  }
}

Result<std::string> write_pretty(const Value& value) {
  return write(value, 2);
}

Result<std::string> write_compact(const Value& value) {
  return write(value, -1);
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Value::value_t::number_integer: {
      const auto v = value.get<Value::number_integer_t>();
      // The parser gives a signed zero only for "-0". Formatting the number would drop the sign
      // and hide why an unsigned field refused it.
      return v == 0 ? "integer `-0`" : fmt::format("integer `{}`", v);
    }
    case Value::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<Value::number_unsigned_t>());
    case Value::value_t::number_float:
      return fmt::format("floating point `{}`", format_float(value.get<double>()));
    case Value::value_t::string:
      return fmt::format("string \"{}\"", value.get_ref<const std::string&>());
    case Value::value_t::array:
      return "array";
    case Value::value_t::object:
      return "object";
    case Value::value_t::binary:
    case Value::value_t::discarded:
      break;
  }
  return "value";
}

Error invalid_type(const Value& found, std::string_view expected) {
  return Error{fmt::format("invalid type: {}, expected {}", describe(found), expected)};
}

Result<Fields> Fields::of(const Value& object, std::string_view expected,
                          std::initializer_list<std::string_view> known) {
  return of(object, expected, std::span<const std::string_view>(known.begin(), known.size()));
}

Result<Fields> Fields::of(const Value& object, std::string_view expected,
                          std::span<const std::string_view> known) {
  if (!object.is_object()) return std::unexpected(invalid_type(object, expected));
  Fields fields;
  for (const auto& [key, value] : object.items()) {
    const std::string_view name = key;
    bool is_known = false;
    for (const std::string_view k : known) is_known = is_known || k == name;
    if (!is_known) continue;
    // Reached only by known keys, so repeats of unknown ones pass. In a document read with reject,
    // the parser has caught repeats already.
    if (fields.find(name)) return bq::fail(fmt::format("duplicate field `{}`", name));
    // Both the name view and the pointer lead into object, not into known.
    fields.m_found.emplace_back(name, &value);
  }
  return fields;
}

const Value* Fields::find(std::string_view key) const {
  for (const auto& [name, value] : m_found)
    if (name == key) return value;
  return nullptr;
}

namespace {

template <class Unsigned>
Result<Unsigned> as_unsigned(const Value& value, std::string_view expected) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<Value::number_unsigned_t>();
    // A number too large falls through to the next test, which also holds for unsigned values:
    // 4294967296 read as u32 gives "invalid value", as -1 does. 1.5 meets neither test and gives
    // "invalid type".
    if (v <= std::numeric_limits<Unsigned>::max()) return static_cast<Unsigned>(v);
  }
  if (value.is_number_integer())
    return bq::fail(fmt::format("invalid value: {}, expected {}", describe(value), expected));
  return std::unexpected(invalid_type(value, expected));
}

}  // namespace

template <>
Result<std::string> as<std::string>(const Value& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

template <>
Result<bool> as<bool>(const Value& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

template <>
Result<std::uint32_t> as<std::uint32_t>(const Value& value) {
  return as_unsigned<std::uint32_t>(value, "u32");
}

template <>
Result<std::uint64_t> as<std::uint64_t>(const Value& value) {
  return as_unsigned<std::uint64_t>(value, "u64");
}

template <>
Result<std::optional<std::string>> as<std::optional<std::string>>(const Value& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string or null"));
  return std::optional<std::string>(value.get<std::string>());
}

template <>
Result<std::optional<bool>> as<std::optional<bool>>(const Value& value) {
  if (value.is_null()) return std::optional<bool>();
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean or null"));
  return std::optional<bool>(value.get<bool>());
}

namespace {

template <class Element>
Result<std::vector<Element>> as_list(const Value& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "an array"));
  std::vector<Element> out;
  out.reserve(value.size());
  for (const Value& element : value) {
    // One bad element fails the whole list with that element's own error, which does not tell its
    // position.
    auto read = as<Element>(element);
    if (!read) return std::unexpected(std::move(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

}  // namespace

template <>
Result<std::vector<std::string>> as<std::vector<std::string>>(const Value& value) {
  return as_list<std::string>(value);
}

template <>
Result<std::vector<bool>> as<std::vector<bool>>(const Value& value) {
  return as_list<bool>(value);
}

}  // namespace bq::json
