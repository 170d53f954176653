/*
 * Converts a ProjectState to and from the JSON text of the project record. Reading parses the
 * text, then for_each_field hands each member with its key to read_into, which picks a reader by
 * the member's type; the first error ends the whole read. Writing walks the same table through the
 * to_value overloads. Object members with unknown names travel in other_members and are appended
 * on writing, so a load and a save keep them. The remaining functions supply defaults, translate
 * platform names, fetch or pad the images and captions of a language, and check version text.
 */
#include "project/project_state.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

#include "core/try.hpp"

namespace bq {
namespace {

using json::Value;

constexpr std::string_view project_struct = "struct ProjectState";
constexpr std::string_view store_text_struct = "struct StoreText";
constexpr std::string_view release_struct = "struct ReleaseRecord";

// Decides which names count as known, so it must list the same keys as for_each_field. A key
// visited there but absent here would also land in other_members and be written twice. The array
// length appears once more as a literal in the message of parse_project_state.
constexpr std::array<std::string_view, 36> project_keys = {
    "source_paths",
    "locale_sources",
    "manual_texts",
    "locale_texts",
    "primary_color",
    "secondary_color",
    "theme_prompt",
    "theme_history",
    "locale",
    "locales",
    "generated_urls",
    "output_paths",
    "logo_path",
    "app_name",
    "project_slug",
    "bundle_id",
    "ios_bundle_id",
    "android_bundle_id",
    "platform_type",
    "export_ios",
    "export_android",
    "ios_targets",
    "android_targets",
    "desktop_targets",
    "version",
    "ios_build_number",
    "android_version_code",
    "auto_increment_build",
    "provisioning_profile",
    "store_texts",
    "support_url",
    "exempt_encryption",
    "play_track",
    "play_release_status",
    "releases",
    "android_key_alias",
};

// Same order as the member pointers in read_store_text, which pairs the two by index.
constexpr std::array<std::string_view, 5> store_text_keys = {
    "description", "keywords", "promo_text", "whats_new", "short_description"};
constexpr std::array<std::string_view, 5> release_keys = {"at", "platform", "version", "build",
                                                          "action"};

// Calls visit(key, member) for every field in declaration order; one table for
// the reader and the writer, so the two cannot drift apart.
template <class State, class Visit>
Result<void> for_each_field(State& s, Visit&& visit) {
  // The order has meaning: it is the order of the written keys, and in a record given as an array
  // it is each member's position. A field put in the middle would shift every later element of
  // such a record.
  BQ_TRY(visit("source_paths", s.source_paths));
  BQ_TRY(visit("locale_sources", s.locale_sources));
  BQ_TRY(visit("manual_texts", s.manual_texts));
  BQ_TRY(visit("locale_texts", s.locale_texts));
  BQ_TRY(visit("primary_color", s.primary_color));
  BQ_TRY(visit("secondary_color", s.secondary_color));
  BQ_TRY(visit("theme_prompt", s.theme_prompt));
  BQ_TRY(visit("theme_history", s.theme_history));
  BQ_TRY(visit("locale", s.locale));
  BQ_TRY(visit("locales", s.locales));
  BQ_TRY(visit("generated_urls", s.generated_urls));
  BQ_TRY(visit("output_paths", s.output_paths));
  BQ_TRY(visit("logo_path", s.logo_path));
  BQ_TRY(visit("app_name", s.app_name));
  BQ_TRY(visit("project_slug", s.project_slug));
  BQ_TRY(visit("bundle_id", s.bundle_id));
  BQ_TRY(visit("ios_bundle_id", s.ios_bundle_id));
  BQ_TRY(visit("android_bundle_id", s.android_bundle_id));
  BQ_TRY(visit("platform_type", s.platform_type));
  BQ_TRY(visit("export_ios", s.export_ios));
  BQ_TRY(visit("export_android", s.export_android));
  BQ_TRY(visit("ios_targets", s.ios_targets));
  BQ_TRY(visit("android_targets", s.android_targets));
  BQ_TRY(visit("desktop_targets", s.desktop_targets));
  BQ_TRY(visit("version", s.version));
  BQ_TRY(visit("ios_build_number", s.ios_build_number));
  BQ_TRY(visit("android_version_code", s.android_version_code));
  BQ_TRY(visit("auto_increment_build", s.auto_increment_build));
  BQ_TRY(visit("provisioning_profile", s.provisioning_profile));
  BQ_TRY(visit("store_texts", s.store_texts));
  BQ_TRY(visit("support_url", s.support_url));
  BQ_TRY(visit("exempt_encryption", s.exempt_encryption));
  BQ_TRY(visit("play_track", s.play_track));
  BQ_TRY(visit("play_release_status", s.play_release_status));
  BQ_TRY(visit("releases", s.releases));
  BQ_TRY(visit("android_key_alias", s.android_key_alias));
  return {};
}

// Declared ahead because read_list and read_map call it for their elements, while its own
// definition calls them.
template <class T>
Result<void> read_into(const Value& value, T& out);

// The members of an object whose names are none of `known`, in file order.
template <std::size_t N>
OtherMembers other_members_of(const Value& object, const std::array<std::string_view, N>& known) {
  // A list and not a map, so an unknown name that occurs twice in the file is kept twice, in its
  // place.
  std::vector<OtherMembers::Member> others;
  for (const auto& [key, value] : object.items())
    if (std::ranges::find(known, key) == known.end()) others.emplace_back(key, value);
  return OtherMembers(std::move(others));
}

void append_other_members(Value& object, const OtherMembers& others) {
  // None of these names is a known key, so appending cannot repeat one.
  for (const auto& [key, value] : others.items()) json::append_member(object, key, value);
}

// Plain values go through the core's typed reading.
template <class T>
Result<void> read_plain(const Value& value, T& out) {
  out = BQ_TRY(json::as<T>(value));
  return {};
}

Result<void> read_pair(const Value& value, TextPair& out) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a tuple of size 2"));
  if (value.size() != 2)
    return fail(fmt::format("invalid length {}, expected a tuple of size 2", value.size()));
  // A bad second element leaves the pair half filled. That does no harm, since the error travels
  // up and parse_project_state returns no state at all.
  out.first = BQ_TRY(json::as<std::string>(value[0]));
  out.second = BQ_TRY(json::as<std::string>(value[1]));
  return {};
}

Result<void> read_platform(const Value& value, PlatformType& out) {
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    name = value.begin().key();
  } else {
    return std::unexpected(json::invalid_type(value, "enum PlatformType"));
  }
  auto platform = platform_from_name(name);
  if (!platform)
    return fail(fmt::format(
        "unknown variant `{}`, expected one of `desktop`, `ios`, `android`, `ios_android`", name));
  out = *platform;
  return {};
}

Result<void> read_store_text(const Value& value, StoreText& out) {
  // Position i here belongs to store_text_keys[i] and to element i of the array form, so all three
  // orders must change together.
  std::array<std::string*, 5> members = {&out.description, &out.keywords, &out.promo_text,
                                         &out.whats_new, &out.short_description};
  if (value.is_array()) {
    // A shorter array is accepted: two elements set description and keywords and leave the other
    // three as they were.
    if (value.size() > members.size())
      return fail(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    for (std::size_t i = 0; i < value.size(); ++i)
      *members[i] = BQ_TRY(json::as<std::string>(value[i]));
    return {};
  }
  auto fields = BQ_TRY(json::Fields::of(value, store_text_struct, store_text_keys));
  for (std::size_t i = 0; i < members.size(); ++i)
    BQ_TRY(json::read_field(fields, store_text_keys[i], *members[i]));
  // Only the object form gets here; array elements have no names, so there is nothing unknown to
  // carry over.
  out.other_members = other_members_of(value, store_text_keys);
  return {};
}

Result<void> read_release(const Value& value, ReleaseRecord& out) {
  if (value.is_array()) {
    // The length must match exactly, unlike a store text's array, where trailing elements may be
    // left out.
    if (value.size() != 5)
      return fail(fmt::format("invalid length {}, expected struct ReleaseRecord with 5 elements",
                              value.size()));
    out.at = BQ_TRY(json::as<std::string>(value[0]));
    out.platform = BQ_TRY(json::as<std::string>(value[1]));
    out.version = BQ_TRY(json::as<std::string>(value[2]));
    out.build = BQ_TRY(json::as<std::uint32_t>(value[3]));
    out.action = BQ_TRY(json::as<std::string>(value[4]));
    return {};
  }
  auto fields = BQ_TRY(json::Fields::of(value, release_struct, release_keys));
  BQ_TRY(json::require_field(fields, "at", out.at));
  BQ_TRY(json::require_field(fields, "platform", out.platform));
  BQ_TRY(json::require_field(fields, "version", out.version));
  BQ_TRY(json::require_field(fields, "build", out.build));
  BQ_TRY(json::require_field(fields, "action", out.action));
  out.other_members = other_members_of(value, release_keys);
  return {};
}

template <class T>
Result<void> read_list(const Value& value, std::vector<T>& out) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  // Filled on the side and moved into out at the end, so a bad element leaves out unchanged.
  std::vector<T> items;
  items.reserve(value.size());
  for (const auto& element : value) {
    // A fresh item for each element, so a field one element leaves out cannot take over the value
    // of the element before.
    T item{};
    BQ_TRY(read_into(element, item));
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

// Every member in file order (the document keeps repeats), so a language code
// given twice ends with its later value.
template <class T>
Result<void> read_map(const Value& value, LanguageMap<T>& out) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "a map"));
  LanguageMap<T> map;
  map.reserve(value.size());
  for (const auto& [code, element] : value.items()) {
    T item{};
    BQ_TRY(read_into(element, item));
    // A repeated code keeps its first place with its last value: en, de, en gives en, de, with en
    // holding what came third.
    map.insert_or_assign(code, std::move(item));
  }
  out = std::move(map);
  return {};
}

template <class T>
Result<void> read_into(const Value& value, T& out) {
  // The choice is made at compile time by exact type. What no branch names goes to read_plain, as
  // the std::vector<std::string> lists inside locale_sources do; a new structured type therefore
  // needs its own branch here.
  if constexpr (std::is_same_v<T, TextPair>)
    return read_pair(value, out);
  else if constexpr (std::is_same_v<T, PlatformType>)
    return read_platform(value, out);
  else if constexpr (std::is_same_v<T, StoreText>)
    return read_store_text(value, out);
  else if constexpr (std::is_same_v<T, ReleaseRecord>)
    return read_release(value, out);
  else if constexpr (std::is_same_v<T, std::vector<TextPair>> ||
                     std::is_same_v<T, std::vector<ReleaseRecord>>)
    return read_list(value, out);
  else if constexpr (std::is_same_v<T, LanguageMap<std::vector<std::string>>> ||
                     std::is_same_v<T, LanguageMap<std::vector<TextPair>>> ||
                     std::is_same_v<T, LanguageMap<StoreText>>)
    return read_map(value, out);
  else
    return read_plain(value, out);
}

Value to_value(const std::string& text) {
  return Value(text);
}
// A string literal passed to to_value would land here, because pointer to bool is a built-in
// conversion and outranks building a std::string. Pass a std::string, as the callers do.
Value to_value(bool flag) {
  return Value(flag);
}
Value to_value(std::uint32_t number) {
  return Value(number);
}
// No text becomes null, so the key is still written.
Value to_value(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value();
}
Value to_value(PlatformType platform) {
  return Value(std::string(platform_name(platform)));
}
Value to_value(const TextPair& pair) {
  // Two elements exactly, since read_pair refuses any other length.
  return Value::array({pair.first, pair.second});
}

Value to_value(const StoreText& text) {
  Value object = Value::object();
  json::reserve_members(object, 5 + text.other_members.items().size());
  object["description"] = text.description;
  object["keywords"] = text.keywords;
  object["promo_text"] = text.promo_text;
  object["whats_new"] = text.whats_new;
  object["short_description"] = text.short_description;
  // Appended last, so unknown members end up after the five named ones wherever they stood in the
  // file.
  append_other_members(object, text.other_members);
  return object;
}

Value to_value(const ReleaseRecord& record) {
  Value object = Value::object();
  json::reserve_members(object, 5 + record.other_members.items().size());
  object["at"] = record.at;
  object["platform"] = record.platform;
  object["version"] = record.version;
  object["build"] = record.build;
  object["action"] = record.action;
  append_other_members(object, record.other_members);
  return object;
}

template <class T>
Value to_value(const std::vector<T>& items) {
  Value array = Value::array();
  for (const auto& item : items) {
    // std::vector<bool> stores packed bits, so each element is made a plain bool before it goes
    // into the array.
    if constexpr (std::is_same_v<T, bool>)
      array.push_back(static_cast<bool>(item));
    else
      array.push_back(to_value(item));
  }
  return array;
}

// Must stay below the std::vector overload: for an item such as std::vector<std::string>,
// argument-dependent lookup searches only std, so the call finds just the overloads declared above
// this point.
template <class T>
Value to_value(const LanguageMap<T>& map) {
  Value object = Value::object();
  json::reserve_members(object, map.size());
  // A LanguageMap holds each code once, so appending cannot repeat a name, and the members come
  // out in insertion order.
  for (const auto& [code, item] : map) json::append_member(object, code, to_value(item));
  return object;
}

}  // namespace

// These are the spellings stored in the file. Changing one makes records already saved with it
// fail in read_platform as an unknown variant.
std::string_view platform_name(PlatformType platform) {
  switch (platform) {
    case PlatformType::Desktop:
      return "desktop";
    case PlatformType::Ios:
      return "ios";
    case PlatformType::Android:
      return "android";
    case PlatformType::IosAndroid:
      return "ios_android";
  }
  // Reached only for a value that none of the cases names.
  return "ios_android";
}

// Searches through platform_name, so both directions share one spelling, and letter case counts. A
// new platform must join this list too, or its name could be written but not read back.
std::optional<PlatformType> platform_from_name(std::string_view name) {
  for (auto platform :
       {PlatformType::Desktop, PlatformType::Ios, PlatformType::Android, PlatformType::IosAndroid})
    if (platform_name(platform) == name) return platform;
  return std::nullopt;
}

std::string default_locale() {
  return "en-US";
}
std::vector<std::string> default_locales() {
  return {"en-US"};
}
std::string default_play_track() {
  return "internal";
}
std::string default_play_release_status() {
  return "draft";
}
// The lengths of the three target lists (4, 2 and 3) match those normalise_project_state extends
// or cuts a loaded record to, also filling with true.
std::vector<bool> default_ios_targets() {
  return {true, true, true, true};
}
std::vector<bool> default_android_targets() {
  return {true, true};
}
std::vector<bool> default_desktop_targets() {
  return {true, true, true};
}

// The starting point of load_project_record when no record can be read. parse_project_state starts
// from a plain ProjectState instead, so a file without colours does not get them from here.
ProjectState default_project_state() {
  ProjectState state;
  state.primary_color = "#3B82F6";
  state.secondary_color = "#FFFFFF";
  return state;
}

// The language maps in the copy share their members with the original until one side changes, so
// even a record with many languages is cheap to copy.
ProjectState clone_project_state(const ProjectState& state) {
  return state;
}

Result<ProjectState> parse_project_state(std::string_view text) {
  // Checked before parsing, so empty text, a bare number or string, or a byte order mark in front
  // is refused with this one message.
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || (text[first] != '{' && text[first] != '['))
    return fail(fmt::format("invalid type, expected {}", project_struct));
  // Repeats must survive parsing: read_map relies on seeing each one to let the later value win,
  // and other_members_of keeps them.
  auto document =
      BQ_TRY(json::parse(text, json::ReadOptions{.duplicate_keys = json::DuplicateKeys::keep}));

  ProjectState state;
  if (document.is_array()) {
    // Fewer elements are fine: [["a.png"]] sets source_paths and leaves the other 35 members at
    // their defaults.
    if (document.size() > project_keys.size())
      return fail(fmt::format("invalid length {}, expected {} with 36 elements", document.size(),
                              project_struct));
    std::size_t index = 0;
    BQ_TRY(for_each_field(state, [&](std::string_view, auto& member) -> Result<void> {
      // The walk still visits the remaining fields once the array is used up, and this leaves them
      // alone.
      if (index >= document.size()) return {};
      return read_into(document[index++], member);
    }));
    return state;
  }

  auto fields = BQ_TRY(json::Fields::of(document, project_struct, project_keys));
  BQ_TRY(for_each_field(state, [&](std::string_view key, auto& member) -> Result<void> {
    const Value* value = fields.find(key);
    // An absent key is no error; the member keeps the default it was constructed with.
    if (!value) return {};
    return read_into(*value, member);
  }));
  state.other_members = other_members_of(document, project_keys);
  return state;
}

json::Value project_state_to_json(const ProjectState& state) {
  Value object = Value::object();
  json::reserve_members(object, project_keys.size() + state.other_members.items().size());
  (void)for_each_field(state, [&](std::string_view key, const auto& member) -> Result<void> {
    // bundle_id is read but not written. normalise_project_state copies it into the iOS and
    // Android ids that are empty, so the next save drops the old key without losing its value.
    if (key != "bundle_id") object[std::string(key)] = to_value(member);
    // The visitor cannot fail, which is why the result of the walk is discarded.
    return {};
  });
  append_other_members(object, state.other_members);
  return object;
}

// save_project_state calls this before it touches the file, so a failure here leaves the old
// record in place.
Result<std::string> write_project_state(const ProjectState& state) {
  return json::write_pretty(project_state_to_json(state));
}

// Gives a copy, empty for an unknown language. The state is const, so the lookup cannot add the
// language as operator[] would.
std::vector<std::string> source_images_of(const ProjectState& state, const std::string& language) {
  auto entry = state.locale_sources.find(language);
  return entry == state.locale_sources.end() ? std::vector<std::string>{} : entry->second;
}

std::vector<TextPair> image_texts_of(const ProjectState& state, const std::string& language) {
  auto entry = state.locale_texts.find(language);
  return entry == state.locale_texts.end() ? std::vector<TextPair>{} : entry->second;
}

void pad_image_texts(ProjectState& state, const std::string& language, std::size_t count) {
  // operator[] adds the language when it is new, even with a count of 0; normalise_project_state
  // relies on this to give each listed language a captions entry.
  auto& texts = state.locale_texts[language];
  // Grows only: one caption with a count of 3 gains two empty pairs, while five captions stay
  // five, so no text is lost when there are fewer images.
  if (texts.size() < count) texts.resize(count);
}

// Accepts one to three parts of digits joined by dots, such as "7" or "1.2.3"; leading zeros pass.
bool is_valid_version(std::string_view text) {
  std::size_t parts = 0;
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    auto part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // Refuses "", "1..2" and "1.", which all produce an empty part. Nine digits at most keep a
    // part at or below 999999999, which fits a signed 32-bit integer.
    if (part.empty() || part.size() > 9) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    if (++parts > 3) return false;
    if (dot == std::string_view::npos) return true;
    // After a trailing dot this equals the text's size, which substr accepts; it yields the empty
    // part that the test above refuses.
    start = dot + 1;
  }
}

}  // namespace bq
