/*
 * Pins down the strict JSON reader, the typed access on top of it and the writer. Text goes
 * through parse into a Value; as turns one Value into a C++ type without converting between kinds,
 * and Fields with read_field and require_field fill a struct from an object. Failures come back as
 * errors with a message. Writing runs the other way, with layout and float spelling compared with
 * Python's json module. The last test runs python3 and is skipped where that is missing.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include <fmt/format.h>

namespace bq::json {
namespace {

using namespace std::string_literals;

TEST(JsonRead, RefusesWhatStrictJsonForbids) {
  struct Case {
    std::string text;
    const char* why;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", "byte-order mark"},
      {"{} x", "trailing text"},
      {"{}{}", "second value"},
      {"\f{}", "form feed is not white space"},
      {"\v{}", "vertical tab is not white space"},
      {"\xC2\xA0{}", "no-break space is not white space"},
      {"{} // note", "comment"},
      {"/* c */ {}", "comment"},
      {"", "empty text"},
      {"   ", "white space only"},
      {"{\"a\": \"\xFF\"}", "invalid UTF-8 in a string"},
      {"{\"a\": \"\\ud800\"}", "lone surrogate escape"},
      {"{\"a\": \"tab\there\"}", "raw control character in a string"},
      {"[01]", "leading zero"},
      {"[1.]", "bare point"},
      {"{\"a\": 1,}", "trailing comma"},
      {"{'a': 1}", "single quotes"},
      {"[NaN]", "NaN literal"},
  };
  for (const Case& c : cases) {
    // Both duplicate-key modes are tried, since keeping repeated keys must not loosen the syntax
    // in other ways.
    EXPECT_FALSE(parse(c.text).has_value()) << c.why;
    EXPECT_FALSE(parse(c.text, {.duplicate_keys = DuplicateKeys::keep}).has_value()) << c.why;
  }
}

TEST(JsonRead, AcceptsTheFourWhiteSpaceCharactersAround) {
  auto value = parse(" \t\r\n{\"a\": [1, 2]} \t\r\n");
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(*value, Value::parse(R"({"a":[1,2]})"));
}

TEST(JsonRead, ChecksValuesNobodyAsksFor) {
  // An unknown member's value must still be well-formed, however deep.
  EXPECT_FALSE(parse(R"({"unknown": {"x": [1, tru]}, "a": 1})"));
  EXPECT_FALSE(parse(R"({"unknown": [1, 2, 3, "open})"));
}

TEST(JsonRead, ParseErrorsSayWhereWithoutTheLibraryTag) {
  auto value = parse("{\"a\": tru}");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message.find("[json.exception"), std::string::npos);
  EXPECT_NE(value.error().message.find("line 1"), std::string::npos) << value.error().message;
}

TEST(JsonRead, RejectModeNamesTheRepeatedKeyAtAnyDepth) {
  auto top = parse(R"({"a": 1, "b": 2, "a": 3})");
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error().message, "duplicate field `a`");

  auto nested = parse(R"({"outer": [{"k": 1, "k": 2}]})");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message, "duplicate field `k`");

  // The same key in sibling objects is no repeat.
  EXPECT_TRUE(parse(R"([{"k": 1}, {"k": 2}])"));
}

TEST(JsonRead, KeepModeKeepsEveryMemberInFileOrder) {
  auto value = parse(R"({"x": 1, "y": 2, "x": 3})", {.duplicate_keys = DuplicateKeys::keep});
  ASSERT_TRUE(value) << value.error().message;
  // Pairs in a vector, not a map, so that both the repeat of `x` and its place after `y` are
  // compared.
  std::vector<std::pair<std::string, int>> seen;
  for (const auto& [key, member] : value->items()) seen.emplace_back(key, member.get<int>());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"x", 1}, {"y", 2}, {"x", 3}}));
}

TEST(JsonRead, RefusesNestingDeeperThan128) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(128)));
  auto deep = parse(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  EXPECT_FALSE(parse(nested(100000)));
}

TEST(JsonRead, NumbersKeepTheKindTheyWereWrittenIn) {
  enum Kind { unsigned_integer, signed_integer, floating };
  const std::pair<const char*, Kind> cases[] = {
      {"0", unsigned_integer},
      {"4294967296", unsigned_integer},
      {"18446744073709551615", unsigned_integer},
      {"18446744073709551616", floating},  // beyond 64 bits
      {"-0", signed_integer},
      {"-1", signed_integer},
      {"1.0", floating},
      {"1e3", floating},
      {"1E+3", floating},
      {"-0.0", floating},
  };
  for (const auto& [text, kind] : cases) {
    auto value = parse(text);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(value->is_number_unsigned(), kind == unsigned_integer) << text;
    // is_number_integer is true for unsigned values as well, so the signed kind is what remains
    // once those are taken out.
    EXPECT_EQ(value->is_number_integer() && !value->is_number_unsigned(), kind == signed_integer)
        << text;
    EXPECT_EQ(value->is_number_float(), kind == floating) << text;
  }
}

TEST(JsonAs, UnsignedIntegersRefuseSignsFractionsAndOverflow) {
  // The kind counts as well as the value: `-0` is stored as signed and `1.0` as floating, so both
  // are refused although they equal 0 and 1. 4294967296 is 2^32, one past the largest u32.
  const std::pair<const char*, bool> u32_cases[] = {
      {"0", true},     {"4294967295", true}, {"4294967296", false}, {"-1", false},
      {"-0", false},   {"1.0", false},       {"1e3", false},        {"\"5\"", false},
      {"null", false}, {"true", false},      {"[1]", false},
  };
  for (const auto& [text, ok] : u32_cases) {
    auto value = parse(text);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(as<std::uint32_t>(*value).has_value(), ok) << text;
  }
  EXPECT_EQ(as<std::uint32_t>(*parse("4294967295")).value(), 4294967295u);
  EXPECT_EQ(as<std::uint64_t>(*parse("18446744073709551615")).value(), 18446744073709551615ull);
  EXPECT_FALSE(as<std::uint64_t>(*parse("18446744073709551616")));

  // An integer that does not fit is reported as an invalid value, a floating-point number as an
  // invalid type, even when it is whole like 28.0.
  EXPECT_EQ(as<std::uint32_t>(*parse("-0")).error().message,
            "invalid value: integer `-0`, expected u32");
  EXPECT_EQ(as<std::uint32_t>(*parse("28.0")).error().message,
            "invalid type: floating point `28.0`, expected u32");
}

TEST(JsonAs, TypesAreNotConverted) {
  EXPECT_EQ(as<std::string>(*parse("null")).error().message,
            "invalid type: null, expected a string");
  EXPECT_FALSE(as<std::string>(*parse("1")));
  EXPECT_FALSE(as<bool>(*parse("1")));
  EXPECT_FALSE(as<bool>(*parse("\"true\"")));
  EXPECT_EQ(as<bool>(*parse("false")).value(), false);

  // Null gives an empty optional, but an empty string is a value of its own, and a wrong type is
  // still an error rather than nullopt.
  EXPECT_EQ(as<std::optional<std::string>>(*parse("null")).value(), std::nullopt);
  EXPECT_EQ(as<std::optional<std::string>>(*parse("\"\"")).value(), std::optional<std::string>(""));
  EXPECT_FALSE(as<std::optional<std::string>>(*parse("0")));
  EXPECT_EQ(as<std::optional<bool>>(*parse("null")).value(), std::nullopt);
  EXPECT_FALSE(as<std::optional<bool>>(*parse("\"x\"")));

  EXPECT_EQ(as<std::vector<std::string>>(*parse(R"(["a", ""])")).value(),
            (std::vector<std::string>{"a", ""}));
  EXPECT_FALSE(as<std::vector<std::string>>(*parse(R"(["a", null])")));
  EXPECT_FALSE(as<std::vector<std::string>>(*parse("null")));
  EXPECT_EQ(as<std::vector<bool>>(*parse("[true, false]")).value(),
            (std::vector<bool>{true, false}));
  EXPECT_FALSE(as<std::vector<bool>>(*parse("[true, 0]")));
}

// Target of the field tests. `unset` differs from an empty string, so a test can tell an untouched
// name from one read as empty; the 28 does not survive a successful read, because steps is
// required.
struct Sample {
  std::string name = "unset";
  std::uint32_t steps = 28;
  std::optional<std::string> logo;
  std::vector<std::string> recent;
};

// Parses in keep mode so that repeated unknown keys get through; the Fields layer, given the four
// known names, then refuses a repeat of one of those. In reject mode the parser itself would
// already fail on the two `junk` members of the next test.
Result<Sample> read_sample(std::string_view text) {
  auto value = parse(text, {.duplicate_keys = DuplicateKeys::keep});
  if (!value) return std::unexpected(value.error());
  auto fields = Fields::of(*value, "struct Sample", {"name", "steps", "logo", "recent"});
  if (!fields) return std::unexpected(fields.error());
  Sample s;
  // The braces run all four reads, left to right, before the loop looks at the first result. With
  // several bad fields the earliest in this list is reported, and the partly filled s is dropped.
  for (auto r : {read_field(*fields, "name", s.name), require_field(*fields, "steps", s.steps),
                 read_field(*fields, "logo", s.logo), read_field(*fields, "recent", s.recent)})
    if (!r) return std::unexpected(r.error());
  return s;
}

TEST(JsonFields, ReadsKnownKeysAndSkipsOthers) {
  auto s = read_sample(R"({"junk": {"deep": [1]}, "junk": 2, "steps": 5, "logo": null})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->name, "unset");  // absent keys keep their defaults
  EXPECT_EQ(s->steps, 5u);
  EXPECT_EQ(s->logo, std::nullopt);
  EXPECT_TRUE(s->recent.empty());
}

TEST(JsonFields, RefusesRepeatedKnownKeysMissingRequiredOnesAndNonObjects) {
  EXPECT_EQ(read_sample(R"({"steps": 1, "name": "a", "name": "b"})").error().message,
            "duplicate field `name`");
  EXPECT_EQ(read_sample(R"({"name": "a"})").error().message, "missing field `steps`");
  EXPECT_EQ(read_sample("[]").error().message, "invalid type: array, expected struct Sample");
  // Null is not treated as an absent key here: a plain string refuses it, while the optional logo
  // in the test above accepts it.
  EXPECT_EQ(read_sample(R"({"steps": 1, "name": null})").error().message,
            "invalid type: null, expected a string");
}

TEST(JsonWrite, PrettyMatchesPythonIndent2) {
  // Expected text produced by python3: json.dumps(v, indent=2, ensure_ascii=False).
  const std::string input =
      "{\"a\":[],\"b\":{},\"c\":[1,-2,{\"d\":null,\"e\":true,\"f\":false}],"
      "\"s\":\"q\\\"b\\\\n\\n\\r\\t\\b\\f\\u0001\\u001f\x7f \xC3\xA9 \xF0\x9F\x98\x80\","
      "\"g\":[1.0,0.1,1e16,1e15,1e-05,0.0001,-0.0,1.5e300,123456789.125]}";
  // Floats switch form as Python's repr does: 1e15 is spelled out with `.0` while 1e16 gets an
  // exponent, and 0.0001 stays fixed while 1e-05 does not. Empty containers stay on one line, and
  // byte 7F and non-ASCII text are not escaped.
  const std::string expected =
      "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    -2,\n    {\n      \"d\": null,\n"
      "      \"e\": true,\n      \"f\": false\n    }\n  ],\n"
      "  \"s\": \"q\\\"b\\\\n\\n\\r\\t\\b\\f\\u0001\\u001f\x7f \xC3\xA9 \xF0\x9F\x98\x80\",\n"
      "  \"g\": [\n    1.0,\n    0.1,\n    1e+16,\n    1000000000000000.0,\n    1e-05,\n"
      "    0.0001,\n    -0.0,\n    1.5e+300,\n    123456789.125\n  ]\n}";
  auto value = parse(input);
  ASSERT_TRUE(value) << value.error().message;
  auto text = write_pretty(*value);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, expected);
  EXPECT_EQ(parse(*text).value(), *value);
}

TEST(JsonWrite, CompactHasNoBlanks) {
  // Members are expected in the order they are added here, not sorted by key.
  Value line = Value::object();
  line["n"] = "update_offered";
  line["t"] = std::uint64_t{1766300000};
  line["l"] = "0123abcd";
  line["av"] = "0.1.25";
  // A braced list made of pairs that start with a string becomes an object, so this is
  // {"to":"0.2.0"} and not an array inside an array.
  line["p"] = {{"to", "0.2.0"}};
  EXPECT_EQ(
      write_compact(line).value(),
      R"({"n":"update_offered","t":1766300000,"l":"0123abcd","av":"0.1.25","p":{"to":"0.2.0"}})");
  EXPECT_EQ(write_compact(Value::array({"a", "b"})).value(), R"(["a","b"])");
  EXPECT_EQ(write_compact(Value::array()).value(), "[]");
  EXPECT_EQ(write_compact(Value::object()).value(), "{}");
  EXPECT_EQ(write_compact(Value("a\nb\x02")).value(), "\"a\\nb\\u0002\"");
}

TEST(JsonWrite, RefusesWhatCannotBeReadBack) {
  EXPECT_EQ(write_pretty(Value({{"path", "bad\xFF"}})).error().message, "text is not valid UTF-8");
  EXPECT_FALSE(write_pretty(Value({{"bad\xFF", 1}})));
  // JSON has no spelling for NaN or infinity, and the reader refuses `NaN` too, so writing one has
  // to fail instead of producing some substitute.
  EXPECT_FALSE(write_compact(Value(std::nan(""))));
  EXPECT_FALSE(write_pretty(Value::array({1, HUGE_VAL})));
}

// Floats across the whole range against Python itself, given the exact bits.
TEST(JsonWrite, FloatsMatchPythonRepr) {
  if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  std::mt19937_64 random(20261221);
  // Edges first: the smallest subnormal, the smallest normal and the largest double, then 0.1 +
  // 0.2, which needs 17 digits (0.30000000000000004). 9007199254740993 is 2^53 + 1, which no
  // double holds, so it becomes 9007199254740992. 1e-4 and 9.999e15 lie inside the range written
  // without an exponent, 123e-7 and 1e22 outside it.
  std::vector<double> values = {5e-324,
                                2.2250738585072014e-308,
                                1.7976931348623157e308,
                                0.1 + 0.2,
                                1e22,
                                9007199254740993.0,
                                123e-7,
                                1e-4,
                                9.999e15};
  while (values.size() < 2000) {
    // Random bits taken as a double reach very small and very large exponents alike. memcpy
    // reinterprets them without breaking the aliasing rules; infinities and NaN are left out
    // because the writer refuses them.
    const std::uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
    // Ordinary magnitudes too, where the fixed/exponent switch happens.
    values.push_back(
        std::ldexp(static_cast<double>(random() % 100000), static_cast<int>(random() % 80) - 40));
  }
  const std::string dir = testing::TempDir();
  const std::string script = dir + "/floats.py", input = dir + "/floats.txt";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before python3 starts. The block below does the same for the input file.
  std::ofstream(script) << "import json, sys\n"
                           "v = [float.fromhex(l) for l in open(sys.argv[1]).read().split()]\n"
                           "sys.stdout.write(json.dumps(v, indent=2, ensure_ascii=False))\n";
  {
    std::ofstream out(input);
    // Hex floats carry the exact bits and float.fromhex reads them without decimal rounding, so
    // both sides format the same doubles.
    for (double v : values) out << fmt::format("{:a}\n", v);
  }
  std::string expected;
  FILE* pipe = popen(("python3 " + script + " " + input).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) expected.append(buffer, n);
  // Checked before the comparison: a script that failed could leave expected empty or cut short,
  // and the mismatch below would then look like an error of the writer.
  ASSERT_EQ(pclose(pipe), 0);

  Value array = Value::array();
  for (double v : values) array.push_back(v);
  EXPECT_EQ(write_pretty(array).value(), expected);
}

}  // namespace
}  // namespace bq::json
