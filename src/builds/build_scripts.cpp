/*
 * Fills bash templates with a project's values and writes them into its folder, passing over
 * scripts that look like the user's own. write_build_scripts refuses values that would break a
 * line, looks through the project for a marked script, then decides file by file.
 * render_build_script escapes the values for the kinds of quoting in use and puts them in place of
 * the @@...@@ markers. Ownership is read from a script's text and nothing else, so the marker line
 * added while rendering is what lets the next build replace it.
 */
#include "builds/build_scripts.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <system_error>
#include <tuple>

#include "core/atomic_file.hpp"
#include "core/text.hpp"

namespace bq::builds {

namespace {

#include "builds/build_script_templates.inc"

using core::is_plain_component;

std::string xml_attribute(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Inside '...': a quote closes, escapes and reopens.
std::string single_quoted_inside(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out;
}

std::string default_key_alias(std::string_view slug) {
  return core::to_lower(slug);
}

// Goes once from left to right and never rescans what it put in, so a value that itself holds @@
// comes out as typed. A marker with no value is copied with its @@ signs, and an opening @@ that
// is never closed ends the loop with the rest copied unchanged.
std::string render(std::string_view text,
                   const std::map<std::string, std::string, std::less<>>& values) {
  std::string out;
  out.reserve(text.size() + 512);
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto open = text.find("@@", pos);
    if (open == std::string_view::npos) break;
    auto close = text.find("@@", open + 2);
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    auto key = text.substr(open + 2, close - open - 2);
    if (auto found = values.find(key); found != values.end())
      out += found->second;
    else
      out.append(text.substr(open, close + 2 - open));
    pos = close + 2;
  }
  out.append(text.substr(pos));
  return out;
}

// Stores each text in three escaped forms, told apart by prefix: dq for the inside of double
// quotes, sedpat and sedrep for the two halves of a sed substitution. They escape different
// characters, so a template must use the form that fits the spot.
std::map<std::string, std::string, std::less<>> marker_values(const BuildScriptValues& v) {
  const auto old_package = default_dx_package(v.slug);
  std::map<std::string, std::string, std::less<>> m;
  m["sdk_lines"] = std::string(sdk_lines);
  m["cmt.app_name"] = v.app_name;
  m["num.ios_build_number"] = std::to_string(v.ios_build_number);
  m["num.android_version_code"] = std::to_string(v.android_version_code);
  const std::pair<const char*, const std::string*> texts[] = {
      {"app_name", &v.app_name},
      {"ios_bundle_id", &v.ios_bundle_id},
      {"apple_identity", &v.apple_identity},
      {"slug", &v.slug},
      {"version", &v.version},
      {"provisioning_profile", &v.provisioning_profile},
      {"android_package", &v.android_package},
      {"old_package", &old_package},
  };
  for (const auto& [name, value] : texts) {
    m[fmt::format("dq.{}", name)] = detail::shell_double_quoted(*value);
    m[fmt::format("sedpat.{}", name)] = detail::sed_pattern(*value);
    m[fmt::format("sedrep.{}", name)] = detail::sed_replacement(*value);
  }
  m["dq.key_alias"] = detail::shell_double_quoted(default_key_alias(v.slug));
  // XML escaping comes first because it brings in ampersands, which sed would otherwise replace
  // with the matched text: A&B becomes A&amp;B and then A\&amp;B.
  m["sedrep.label"] = detail::sed_replacement(xml_attribute(v.app_name));
  return m;
}

// Tied to the order of build_script_names: reordering that array without these lines would put the
// wrong text under a name.
std::string_view template_of(std::string_view name) {
  if (name == build_script_names[0]) return ios_template;
  if (name == build_script_names[1]) return android_release_template;
  if (name == build_script_names[2]) return android_template;
  if (name == build_script_names[3]) return apk_template;
  return {};
}

// Unreadable, or not UTF-8, counts as no text: such a file is never ours.
std::optional<std::string> read_script(const std::filesystem::path& file) {
  auto bytes = core::read_file(file);
  if (!bytes || !core::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

bool carries_mark(const std::string& text) {
  return text.find("Brightquay") != std::string::npos;
}

// Whether the text is the raw template filled with some values that never span
// a line: what a release before the marker line wrote.
bool fills_template(std::string_view raw, std::string_view text) {
  std::string filled(raw);
  constexpr std::string_view sdk_hole = "@@sdk_lines@@";
  // The SDK lines are the same for every project, so they go in as literal text that must match
  // exactly, not as a value.
  if (auto hole = filled.find(sdk_hole); hole != std::string::npos)
    filled.replace(hole, sdk_hole.size(), sdk_lines);
  const std::string_view tpl = filled;
  std::size_t t = 0, at = 0;
  bool after_value = false;
  for (;;) {
    auto open = tpl.find("@@", t);
    auto close = open == std::string_view::npos ? open : tpl.find("@@", open + 2);
    // An opening @@ without a closing one counts as plain text, just as render treats it.
    if (close == std::string_view::npos) open = close;
    auto literal = tpl.substr(t, open == std::string_view::npos ? open : open - t);
    // The value is whatever lies before the next occurrence of the following literal, and it must
    // stay on one line. With the template id="@@x@@"; and the text id="abc"; the first literal
    // leaves at = 4, the literal "; is found at 7, and the value is abc. When the template ends in
    // a marker, the value runs to the end of the text.
    if (after_value) {
      auto found =
          literal.empty() && open == std::string_view::npos ? text.size() : text.find(literal, at);
      if (found == std::string_view::npos ||
          text.substr(at, found - at).find('\n') != std::string_view::npos)
        return false;
      at = found;
    } else if (text.substr(at, literal.size()) != literal) {
      return false;
    }
    at += literal.size();
    if (open == std::string_view::npos) return at == text.size();
    t = close + 2;
    after_value = true;
  }
}

}  // namespace

bool is_users_build_script(const std::filesystem::path& file) {
  std::error_code ec;
  // symlink_status doesn't follow links, so a link to nothing still counts as existing. It can't
  // be read and is therefore taken for the user's.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return false;
  auto text = read_script(file);
  return !text || !carries_mark(*text);
}

namespace detail {

std::string shell_double_quoted(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

std::string sed_pattern(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '/' || c == '[' || c == ']' || c == '*' || c == '^' || c == '$')
      out += '\\';
    out += c;
  }
  // The shell quoting must come last: it adds backslashes of its own, which the sed escaping would
  // double. The value a/b's becomes a\/b'\''s.
  return single_quoted_inside(out);
}

std::string sed_replacement(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '/' || c == '&') out += '\\';
    out += c;
  }
  return single_quoted_inside(out);
}

}  // namespace detail

std::string default_dx_package(std::string_view slug) {
  std::string out = "com.example.";
  if (slug.empty()) return out;
  std::size_t pos = 0;
  core::detail::next_code_point(slug, pos);
  out += core::to_upper(slug.substr(0, pos));
  out.append(slug.substr(pos));
  return out;
}

Result<void> check_script_values(const BuildScriptValues& v) {
  if (!is_plain_component(v.slug))
    return fail(
        "The project slug must be a plain folder name (not \".\" or \"..\", no \"/\" or \"\\\"). "
        "Change it in the App step.");
  const std::tuple<const char*, const std::string*, const char*> fields[] = {
      {"App Name", &v.app_name, "App"},
      {"Project Slug", &v.slug, "App"},
      {"iOS Bundle ID", &v.ios_bundle_id, "App"},
      {"Android package", &v.android_package, "App"},
      {"Apple Identity", &v.apple_identity, "Accounts"},
      {"Provisioning Profile", &v.provisioning_profile, "Accounts"},
      {"Version", &v.version, "Version"},
  };
  for (const auto& [label, value, step] : fields) {
    // The explicit length keeps the NUL in the set; a view made from the bare literal would stop
    // before it.
    if (value->find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos)
      return fail(fmt::format(
          "{} holds a line break, which a build script can't carry. Change it in the {} step.",
          label, step));
  }
  return {};
}

std::string render_build_script(std::string_view name, const BuildScriptValues& values) {
  auto text = render(template_of(name), marker_values(values));
  constexpr std::string_view shebang = "#!/bin/bash\n";
  // The marker goes below the shebang, which has to stay the first line for the system to pick the
  // interpreter.
  if (auto at = text.find(shebang); at != std::string::npos)
    text.insert(at + shebang.size(), fmt::format("{}\n", build_script_marker));
  return text;
}

Result<std::vector<std::string>> write_build_scripts(const BuildScriptValues& values) {
  if (auto checked = check_script_values(values); !checked) return std::unexpected(checked.error());

  // Settled before anything is written: the loop below creates marked scripts itself, and one of
  // those would otherwise make an old unmarked script look like part of a marked project.
  bool project_has_marked = false;
  for (auto name : build_script_names) {
    auto text = read_script(values.project_folder / name);
    if (text && carries_mark(*text)) {
      project_has_marked = true;
      break;
    }
  }

  // A failure part way returns only the error, and the scripts already written stay in place.
  std::vector<std::string> written;
  for (auto name : build_script_names) {
    const auto file = values.project_folder / name;
    std::error_code ec;
    bool exists = std::filesystem::exists(std::filesystem::symlink_status(file, ec));
    bool ours = !exists;
    if (exists) {
      auto text = read_script(file);
      if (text && carries_mark(*text))
        ours = true;
      else if (text && project_has_marked && (name == "build_apk.sh" || name == "build_android.sh"))
        ours = fills_template(template_of(name), *text);
    }
    if (!ours) continue;
    // A marked script left as it was would pass for the user's own.
    if (auto saved = core::write_file_atomically(file, render_build_script(name, values)); !saved)
      return fail(fmt::format("Could not write {}: {}", name, saved.error().message));
    written.emplace_back(name);
  }
  return written;
}

}  // namespace bq::builds
