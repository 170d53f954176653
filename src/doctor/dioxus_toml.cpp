/*
 * Checks the Android SDK and permission settings of a Dioxus.toml and repairs them without
 * reformatting the text. Parsing yields the value tree plus the byte ranges of the android keys of
 * interest, and both the problem list and the fix work from those entries. The fix gathers
 * replacements by byte range while making the same changes to a copy of the tree. It then parses
 * the edited text and returns it only if it equals that copy; otherwise it fails and asks for a
 * change by hand.
 */
#include "doctor/dioxus_toml.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include <toml++/toml.h>

namespace bq::doctor {

namespace {

constexpr std::string_view permissions_problem =
    "permissions = [...] is rejected by dx 0.7.10 (INTERNET is added anyway)";
constexpr std::string_view min_sdk_version_problem =
    "min_sdk_version is ignored by dx 0.7 — it's min_sdk";
constexpr std::string_view target_sdk_version_problem =
    "target_sdk_version is ignored by dx 0.7 — it's target_sdk";

// Byte offsets of the parser's line and column (1-based, columns counted in
// code points) in the text it read.
class Offsets {
 public:
  explicit Offsets(std::string_view text) : m_text(text) {
    m_line_starts.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') m_line_starts.push_back(i + 1);
  }

  // In "é=1" column 2 is offset 2, because "é" takes two bytes. A position just past the last
  // character of a line is accepted, as ends of ranges lie there; a column further out gives none.
  std::optional<std::size_t> at(const toml::source_position& position) const {
    if (position.line == 0 || position.line > m_line_starts.size() || position.column == 0)
      return std::nullopt;
    std::size_t offset = m_line_starts[position.line - 1];
    for (std::uint32_t column = 1; column < position.column; ++column) {
      if (offset >= m_text.size() || m_text[offset] == '\n') return std::nullopt;
      ++offset;
      // Continuation bytes belong to the code point just passed.
      while (offset < m_text.size() && (static_cast<unsigned char>(m_text[offset]) & 0xC0) == 0x80)
        ++offset;
    }
    return offset;
  }

 private:
  std::string_view m_text;
  std::vector<std::size_t> m_line_starts;
};

// One key of the android table that is a value (not a table of its own header).
struct Entry {
  std::string key;
  // Points to a node owned by Parsed::root, so that table must live, and keep the key, as long as
  // the entry is used.
  const toml::node* value = nullptr;
  std::size_t key_begin = 0, key_end = 0;  // the last key part, quotes included
  std::size_t value_begin = 0, value_end = 0;
};

struct Parsed {
  toml::table root;
  std::vector<Entry> entries;  // in file order
  // True for `android = { ... }`, where pairs are separated by commas instead of lines and have to
  // be cut and added differently.
  bool android_inline = false;
};

// The packaged toml++ reports a parse error by throwing it.
Result<toml::table> read_toml(std::string_view content) {
  try {
    return toml::parse(content);
  } catch (const toml::parse_error& error) {
    return fail(fmt::format("Dioxus.toml is not valid TOML: {} (line {}, column {})",
                            error.description(), error.source().begin.line,
                            error.source().begin.column));
  }
}

Result<Parsed> parse(std::string_view content) {
  auto table = read_toml(content);
  if (!table) return std::unexpected(table.error());
  Parsed parsed{std::move(*table), {}, false};
  auto* android = parsed.root.get_as<toml::table>("android");
  // Without an [android] table there are no entries, hence no problems and nothing to fix.
  if (!android) return parsed;
  parsed.android_inline = android->is_inline();
  Offsets offsets(content);
  for (auto&& [key, value] : *android) {
    static constexpr std::string_view looked_at[] = {"target_sdk",      "compile_sdk",
                                                     "permissions",     "min_sdk",
                                                     "min_sdk_version", "target_sdk_version"};
    if (std::ranges::find(looked_at, key.str()) == std::end(looked_at)) continue;
    // A key with a table header of its own is not a key and value pair that could be edited in
    // place.
    if (value.is_table() && !value.as_table()->is_inline()) continue;
    auto key_begin = offsets.at(key.source().begin), key_end = offsets.at(key.source().end);
    auto value_begin = offsets.at(value.source().begin), value_end = offsets.at(value.source().end);
    // Fails rather than skipping the key, since the fix would have no range to edit.
    if (!key_begin || !key_end || !value_begin || !value_end)
      return fail("Dioxus.toml could not be read: the TOML reader gave no position for " +
                  std::string(key.str()));
    parsed.entries.push_back(
        Entry{std::string(key.str()), &value, *key_begin, *key_end, *value_begin, *value_end});
  }
  // The table iterates in key order, so the order in the file has to be restored from the offsets.
  std::ranges::sort(parsed.entries, {}, &Entry::key_begin);
  return parsed;
}

// A plain non-negative number that fits 32 bits.
std::optional<std::uint32_t> number(const toml::node* value) {
  // value_exact converts nothing: a string "34" or a float 34.0 gives no number.
  auto n = value->value_exact<std::int64_t>();
  if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

const Entry* find(const Parsed& parsed, std::string_view key) {
  for (const auto& entry : parsed.entries)
    if (entry.key == key) return &entry;
  return nullptr;
}

std::vector<std::string> problems_of(const Parsed& parsed) {
  std::vector<std::string> problems;
  // Judged after the loop, so these two are reported last and compile_sdk comes first whatever the
  // file order. A value that `number` refuses stays empty and is not reported.
  std::optional<std::uint32_t> target, compile;
  for (const auto& entry : parsed.entries) {
    if (entry.key == "target_sdk") {
      target = number(entry.value);
    } else if (entry.key == "compile_sdk") {
      compile = number(entry.value);
    } else if (entry.key == "permissions" && entry.value->is_array()) {
      problems.emplace_back(permissions_problem);
    } else if (entry.key == "min_sdk_version") {
      problems.emplace_back(min_sdk_version_problem);
    } else if (entry.key == "target_sdk_version") {
      problems.emplace_back(target_sdk_version_problem);
    }
  }
  // The fix raises compile_sdk with target_sdk: both are told.
  if (compile && *compile < play_target_sdk)
    problems.push_back(fmt::format("compile_sdk = {} — building for target_sdk {} needs {}",
                                   *compile, play_target_sdk, play_target_sdk));
  if (target && *target < play_target_sdk)
    problems.push_back(
        fmt::format("target_sdk = {} — Google Play requires 36 for updates", *target));
  return problems;
}

// Replaces the bytes from `begin` up to but not including `end`. Equal offsets insert, an empty
// text deletes. Offsets refer to the original content, so collecting one edit does not shift the
// others.
struct Edit {
  std::size_t begin, end;
  std::string text;
};

std::size_t line_start(std::string_view text, std::size_t at) {
  // The search starts one byte before `at`, so a line feed at `at` itself still counts as the end
  // of its own line.
  auto newline = text.rfind('\n', at == 0 ? 0 : at - 1);
  return at == 0 || newline == std::string_view::npos ? 0 : newline + 1;
}

// Just past the line's end (its line feed), or the end of the text.
std::size_t next_line(std::string_view text, std::size_t at) {
  auto newline = text.find('\n', at);
  return newline == std::string_view::npos ? text.size() : newline + 1;
}

// The line ending used at `at`, so that an added line matches its neighbour in a CRLF file; "\n"
// when no line feed follows.
std::string_view line_end_of(std::string_view text, std::size_t at) {
  auto newline = text.find('\n', at);
  if (newline == std::string_view::npos) return "\n";
  return newline > 0 && text[newline - 1] == '\r' ? "\r\n" : "\n";
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Whether the entry has its line(s) to itself: before the key only its indent
// and dotted key parts, after the value only blanks and a comment.
bool on_own_lines(std::string_view text, const Entry& entry) {
  auto before = text.substr(line_start(text, entry.key_begin),
                            entry.key_begin - line_start(text, entry.key_begin));
  // One of these characters before the key means that another pair or an inline table shares the
  // line, and deleting the whole line would take that along.
  if (before.find_first_of("={,") != std::string_view::npos) return false;
  auto after = text.substr(entry.value_end, next_line(text, entry.value_end) - entry.value_end);
  for (char c : after) {
    // A comment after the value does not count as other content; it is deleted with the entry.
    if (c == '#' || c == '\r' || c == '\n') break;
    if (!is_blank(c)) return false;
  }
  return true;
}

// Removing an entry: its whole lines, or inside an inline table the pair and one comma.
std::optional<Edit> removal(std::string_view text, const Parsed& parsed, const Entry& entry) {
  if (!parsed.android_inline) {
    if (!on_own_lines(text, entry)) return std::nullopt;
    return Edit{line_start(text, entry.key_begin), next_line(text, entry.value_end), {}};
  }
  std::size_t begin = entry.key_begin, end = entry.value_end;
  auto skip_blanks = [&](std::size_t at) {
    while (at < text.size() && is_blank(text[at])) ++at;
    return at;
  };
  std::size_t after = skip_blanks(end);
  // The following comma goes with the pair: removing `a` from "{ a = 1, b = 2 }" leaves "{ b = 2
  // }".
  if (after < text.size() && text[after] == ',') return Edit{begin, skip_blanks(after + 1), {}};
  std::size_t before = begin;
  while (before > 0 && is_blank(text[before - 1])) --before;
  // The last pair takes the comma before it, so none is left dangling: removing `b` leaves "{ a =
  // 1 }".
  if (before > 0 && text[before - 1] == ',') return Edit{before - 1, end, {}};
  return Edit{begin, end, {}};
}

// A new key beside an existing entry, in the same form (indent, dotted parts).
Edit insertion_after(std::string_view text, const Parsed& parsed, const Entry& entry,
                     std::string_view pair) {
  if (parsed.android_inline)
    return Edit{entry.value_end, entry.value_end, fmt::format(", {}", pair)};
  auto start = line_start(text, entry.key_begin);
  // The prefix carries the indent and any dotted parts, so a key added beside
  // `android.target_sdk_version` also starts with `android.` and lands in the same table.
  auto prefix = text.substr(start, entry.key_begin - start);
  auto at = next_line(text, entry.value_end);
  auto line_end = line_end_of(text, entry.value_end);
  // The last line has no line feed to insert behind, so the line ending goes in front of the new
  // pair.
  if (at == text.size() && !text.ends_with('\n'))
    return Edit{at, at, fmt::format("{}{}{}", line_end, prefix, pair)};
  return Edit{at, at, fmt::format("{}{}{}", prefix, pair, line_end)};
}

}  // namespace

std::vector<std::string> check_dioxus_toml(std::string_view content) {
  auto parsed = parse(content);
  // A parse failure is reported as the only problem.
  if (!parsed) return {parsed.error().message};
  return problems_of(*parsed);
}

std::optional<std::uint32_t> dioxus_target_sdk(std::string_view content) {
  auto parsed = parse(content);
  if (!parsed) return std::nullopt;
  const auto* target = find(*parsed, "target_sdk");
  return target ? number(target->value) : std::nullopt;
}

Result<std::string> fix_dioxus_toml(std::string_view content) {
  auto parsed = parse(content);
  if (!parsed) return std::unexpected(parsed.error());
  if (problems_of(*parsed).empty()) return std::string(content);

  // The edits on the text, and the same change made to the parsed values, so
  // that the edited text can be checked to mean exactly that.
  std::vector<Edit> edits;
  // A copy, because the entries point into parsed->root, which must not change while they are
  // read.
  toml::table expected = parsed->root;
  // The table is sure to exist here: problems come only from entries, and entries only from this
  // table.
  auto& android = *expected.get_as<toml::table>("android");
  bool layout_unknown = false;
  auto remove = [&](const Entry& entry) {
    // An entry that shares its line cannot be cut out; noting that here makes the whole fix fail
    // at the end.
    if (auto edit = removal(content, *parsed, entry))
      edits.push_back(std::move(*edit));
    else
      layout_unknown = true;
    android.erase(entry.key);
  };
  bool has_target = find(*parsed, "target_sdk") != nullptr;
  bool has_compile = find(*parsed, "compile_sdk") != nullptr;
  bool has_min = find(*parsed, "min_sdk") != nullptr;
  for (const auto& entry : parsed->entries) {
    if (entry.key == "target_sdk" || entry.key == "compile_sdk") {
      // Only raises: a number at or above `play_target_sdk` is kept, and so is a value that is not
      // a plain number.
      if (auto n = number(entry.value); n && *n < play_target_sdk) {
        edits.push_back({entry.value_begin, entry.value_end, std::to_string(play_target_sdk)});
        android.insert_or_assign(entry.key, static_cast<std::int64_t>(play_target_sdk));
      }
    } else if (entry.key == "permissions" && entry.value->is_array()) {
      remove(entry);
    } else if (entry.key == "min_sdk_version") {
      // When min_sdk is already set, its value wins and the misnamed key is dropped; otherwise
      // only the key is renamed and its value kept.
      if (has_min) {
        remove(entry);
      } else {
        edits.push_back({entry.key_begin, entry.key_end, "min_sdk"});
        android.insert("min_sdk", *entry.value);
        android.erase(entry.key);
      }
    } else if (entry.key == "target_sdk_version") {
      android.erase(entry.key);
      if (has_target) {
        remove(entry);
        continue;
      }
      edits.push_back({entry.key_begin, entry.key_end, "target_sdk"});
      // The old value is overwritten whatever it was, even a higher one, unlike under target_sdk.
      edits.push_back({entry.value_begin, entry.value_end, std::to_string(play_target_sdk)});
      android.insert("target_sdk", static_cast<std::int64_t>(play_target_sdk));
      // The target is now `play_target_sdk`, so a missing compile_sdk is added next to it with the
      // same number.
      if (!has_compile) {
        edits.push_back(insertion_after(content, *parsed, entry,
                                        fmt::format("compile_sdk = {}", play_target_sdk)));
        android.insert("compile_sdk", static_cast<std::int64_t>(play_target_sdk));
      }
      has_target = has_compile = true;
    }
  }

  // Copying runs once from front to back, so the edits must be in text order. Ranges that overlap
  // are refused, because `edit.begin - at` below would wrap around; ranges that merely touch are
  // fine.
  std::ranges::sort(edits, {}, &Edit::begin);
  for (std::size_t i = 1; i < edits.size(); ++i)
    if (edits[i].begin < edits[i - 1].end) layout_unknown = true;
  std::string fixed;
  if (!layout_unknown) {
    // `at` is the first original byte not yet copied or replaced.
    std::size_t at = 0;
    for (const auto& edit : edits) {
      fixed.append(content.substr(at, edit.begin - at));
      fixed += edit.text;
      at = edit.end;
    }
    fixed.append(content.substr(at));
    auto reread = read_toml(fixed);
    // Compares values, not comments or spacing. A text that no longer parses is caught first,
    // before the result is dereferenced.
    layout_unknown = !reread || *reread != expected;
  }
  if (layout_unknown)
    return fail(
        "Dioxus.toml was left as it is: its [android] table is written in a way this fix "
        "cannot edit safely. Change it by hand: " +
        fmt::format("{}", fmt::join(problems_of(*parsed), "; ")));
  return fixed;
}

}  // namespace bq::doctor
