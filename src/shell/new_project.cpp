/*
 * Creates a new app project on disk from the raw text of a form. In create_project,
 * check_new_project first trims the fields, fills in what was left blank and refuses bad input
 * before anything is written; scaffold_new_project then writes the source and configuration files,
 * and the project record is saved last. A failure of the scaffold or of the record is undone by
 * undo_creation and returned as a message for the user. Typed text is escaped for the format it
 * goes into, with separate functions for TOML, XML and rsx!.
 */
#include "shell/new_project.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "project/project_file.hpp"
#include "project/project_state.hpp"
#include "project/store_identifiers.hpp"

namespace bq::shell {
namespace {

using core::is_plain_component;

// False for a path that does not exist or is not a folder. A plain file in the way therefore
// passes here and is reported later by make_folder.
bool folder_has_entries(const std::filesystem::path& dir) {
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) return false;
  return std::filesystem::directory_iterator(dir, error) != std::filesystem::directory_iterator();
}

// The text is pasted unescaped into Cargo.toml, so each result must be a complete TOML array.
const char* features_of(NewPlatform platform) {
  switch (platform) {
    case NewPlatform::desktop:
      return R"(["desktop"])";
    case NewPlatform::ios:
    case NewPlatform::android:
      return R"(["mobile"])";
    case NewPlatform::ios_android:
      return R"(["mobile", "router"])";
  }
  // Reached only by a value outside the enumerators; without it the function could end with no
  // return value.
  return R"(["mobile"])";
}

bool has_ios(NewPlatform platform) {
  return platform == NewPlatform::ios || platform == NewPlatform::ios_android;
}

std::string system_message(const std::error_code& error) {
  return error.message();
}

// The label is the short name that the user reads in the message; the file itself is found by the
// full path.
Result<void> write_file(const std::filesystem::path& file, std::string_view text,
                        std::string_view label) {
  auto written = core::write_file_atomically(file, text);
  if (!written) return fail(fmt::format("Cannot write {}: {}", label, written.error().message));
  return {};
}

Result<void> make_folder(const std::filesystem::path& dir, std::string_view label) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  // An error counts only when the folder is not there afterwards, so one that already exists is
  // accepted.
  if (error && !std::filesystem::is_directory(dir))
    return fail(fmt::format("Cannot create {}: {}", label, system_message(error)));
  // Covers the case where no error was reported although something other than a folder holds the
  // name.
  if (!std::filesystem::is_directory(dir))
    return fail(fmt::format("Cannot create {}: {}", label,
                            system_message(std::make_error_code(std::errc::not_a_directory))));
  return {};
}

void append_hex_escape(std::string& out, char32_t c, const char* format) {
  out += fmt::format(fmt::runtime(format), static_cast<std::uint32_t>(c));
}

enum class Braces { as_they_are, doubled };

// The inside of a double-quoted string in TOML and Rust: quotes, backslashes and
// the usual controls escaped by letter, other controls by `control_format`.
std::string escaped_string_content(std::string_view text, const char* control_format,
                                   Braces braces) {
  std::string out;
  // Going by code points lets letters outside ASCII pass through whole.
  core::for_each_code_point(text, [&](char32_t c) {
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      default:
        // In doubled mode "a{b}" becomes "a{{b}}"; TOML gives braces no meaning inside a string,
        // so there they stay single.
        if (braces == Braces::doubled && (c == U'{' || c == U'}')) {
          core::append_utf8(out, c);
          core::append_utf8(out, c);
        } else if (c < 0x20 || c == 0x7f) {
          append_hex_escape(out, c, control_format);
        } else {
          core::append_utf8(out, c);
        }
    }
  });
  return out;
}

// Takes back what a failed creation wrote. The folder held nothing when the
// creation began, so the names the scaffold and the record use are its own; a
// folder is removed only when empty, so nothing else that appeared meanwhile
// goes with it, and the project folder only when the creation made it.
void undo_creation(const std::filesystem::path& dir, bool made_folder) {
  // A file that the creation never reached is simply missing. Errors are dropped so that the
  // remaining removals are still tried.
  std::error_code ignored;
  for (const char* name : {"src/main.rs", "Cargo.toml", "Dioxus.toml", ".gitignore",
                           "Entitlements.plist", "build_number.txt", "brightquay.json"})
    std::filesystem::remove(dir / name, ignored);
  std::filesystem::remove(interrupted_save_copy(dir), ignored);
  // Folders come after the files they held, and the project folder after its subfolders, since
  // otherwise they would not be empty yet.
  for (const char* folder : {"src", "assets"}) std::filesystem::remove(dir / folder, ignored);
  if (made_folder) std::filesystem::remove(dir, ignored);
}

}  // namespace

std::string derive_slug(std::string_view app_name) {
  // Letters, digits and underscores stay, in lower case, and the rest drops out: "My App 2" gives
  // "myapp2". A name made only of punctuation gives an empty slug, which check_new_project
  // refuses.
  std::string slug;
  core::for_each_code_point(core::to_lower(app_name), [&](char32_t c) {
    if (c == U'_' || core::is_alphabetic(c) || core::is_numeric(c)) core::append_utf8(slug, c);
  });
  return slug;
}

std::string default_bundle_id(std::string_view slug) {
  // The slug may hold letters outside ASCII; identifiers of the stores may not.
  return slug.empty() ? std::string("com.company.app")
                      : fmt::format("com.veldtorn.{}", ascii_identifier_part(slug));
}

// Applies the same rule as check_new_project, typed text first and the derived slug otherwise;
// change the two together, or the form will show a slug other than the one used.
std::string placeholder_slug(std::string_view typed_slug, std::string_view app_name) {
  std::string_view typed = core::trim(typed_slug);
  return typed.empty() ? derive_slug(app_name) : std::string(typed);
}

// Writes nothing and reports only the first problem it meets, so the order of the checks decides
// which message the user sees.
Result<NewProject> check_new_project(const NewProjectForm& form) {
  NewProject project;
  project.app_name = std::string(core::trim(form.app_name));
  std::string typed_slug(core::trim(form.slug));
  project.slug = typed_slug.empty() ? derive_slug(form.app_name) : typed_slug;
  std::string typed_bundle(core::trim(form.bundle_id));
  // Built from the slug, which must be settled first. An empty slug gives the general identifier
  // here, but the form is then refused below.
  project.bundle_id = typed_bundle.empty() ? default_bundle_id(project.slug) : typed_bundle;
  project.platform = form.platform;

  // Tested before the slug: with both fields blank the slug is empty too, and the missing name is
  // the cause to report.
  if (project.app_name.empty()) return fail("App Name is required.");
  if (project.slug.empty()) return fail("Could not derive a slug — please fill in Project Slug.");
  // The slug names the project folder: it must stay one folder inside the parent.
  if (!is_plain_component(project.slug))
    return fail(
        "Project Slug must be a plain folder name: not \".\" or \"..\", and without \"/\" or "
        "\"\\\".");
  if (!form.parent_dir) return fail("Please choose a parent folder.");
  // Joined only after the slug check, because a right-hand side that is an absolute path would
  // replace the parent folder instead of extending it.
  project.dir = *form.parent_dir / project.slug;
  // Never write over a user's files.
  if (folder_has_entries(project.dir))
    return fail(
        fmt::format("The folder {} already exists and is not empty — choose another "
                    "slug or parent folder.",
                    project.dir.string()));
  return project;
}

// Four hex digits are enough, since only controls below U+0020 and U+007F are written this way.
std::string toml_string_content(std::string_view text) {
  return escaped_string_content(text, "\\u{:04X}", Braces::as_they_are);
}

std::string xml_text(std::string_view text) {
  std::string out;
  // One pass over the input, so the ampersand of an entity just written is not escaped again: "A &
  // <B>" becomes "A &amp; &lt;B&gt;".
  core::for_each_code_point(text, [&](char32_t c) {
    switch (c) {
      case U'&':
        out += "&amp;";
        break;
      case U'<':
        out += "&lt;";
        break;
      case U'>':
        out += "&gt;";
        break;
      case U'"':
        out += "&quot;";
        break;
      case U'\'':
        out += "&apos;";
        break;
      default:
        // XML 1.0 cannot carry these at all, not even as references.
        if ((c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r') || c == 0xFFFE || c == 0xFFFF)
          core::append_utf8(out, core::replacement_character);
        else
          core::append_utf8(out, c);
    }
  });
  return out;
}

std::string rsx_string_content(std::string_view text) {
  // Text in rsx! is a format string: a literal brace is written twice.
  return escaped_string_content(text, "\\u{{{:x}}}", Braces::doubled);
}

Result<void> scaffold_new_project(const std::filesystem::path& dir, std::string_view app_name,
                                  std::string_view slug, std::string_view bundle_id,
                                  NewPlatform platform) {
  // Folders first, because the files below go into them; making src also makes the project folder.
  // The first failure returns at once and leaves what was written so far for the caller to remove.
  if (auto made = make_folder(dir / "src", "src/"); !made) return made;
  if (auto made = make_folder(dir / "assets", "assets/"); !made) return made;

  std::string toml_slug = toml_string_content(slug);
  std::string toml_name = toml_string_content(app_name);
  // In this template a doubled brace comes out as a single one, while each bare pair takes an
  // argument: the slug, then the feature array.
  std::string cargo = fmt::format(
      "[package]\n"
      "name = \"{}\"\n"
      "version = \"0.1.0\"\n"
      "edition = \"2021\"\n"
      "\n"
      "[dependencies]\n"
      "dioxus = {{ version = \"0.6\", features = {} }}\n",
      toml_slug, features_of(platform));
  if (auto written = write_file(dir / "Cargo.toml", cargo, "Cargo.toml"); !written) return written;

  std::string dioxus = fmt::format(
      "[application]\n"
      "name = \"{}\"\n"
      "default_platform = \"{}\"\n"
      "\n"
      "[web.app]\n"
      "title = \"{}\"\n"
      "\n"
      "[web.resource]\n"
      "style = []\n"
      "script = []\n"
      "\n"
      "[bundle]\n"
      "identifier = \"{}\"\n"
      "publisher = \"Veldtorn\"\n"
      "icon = [\"assets/icon.png\"]\n"
      "name = \"{}\"\n",
      toml_slug, platform == NewPlatform::desktop ? "desktop" : "mobile", toml_name,
      toml_string_content(bundle_id), toml_name);
  if (auto written = write_file(dir / "Dioxus.toml", dioxus, "Dioxus.toml"); !written)
    return written;

  // The template's doubled braces become single ones in the Rust source. The inserted name is not
  // read by fmt again, so braces doubled by rsx_string_content stay doubled, as rsx! needs them.
  std::string main_rs = fmt::format(
      "use dioxus::prelude::*;\n"
      "\n"
      "fn main() {{\n"
      "    dioxus::launch(App);\n"
      "}}\n"
      "\n"
      "#[component]\n"
      "fn App() -> Element {{\n"
      "    rsx! {{\n"
      "        div {{\n"
      "            h1 {{ \"{}\" }}\n"
      "            p {{ \"Hello, world!\" }}\n"
      "        }}\n"
      "    }}\n"
      "}}\n",
      rsx_string_content(app_name));
  if (auto written = write_file(dir / "src" / "main.rs", main_rs, "src/main.rs"); !written)
    return written;

  std::error_code error;
  // Written only when the file is known to be absent; an existing one, or a look that failed,
  // leaves it alone. The result of the write is dropped, so the project is created even without
  // it.
  if (!std::filesystem::exists(dir / ".gitignore", error) && !error)
    (void)core::write_file_atomically(dir / ".gitignore",
                                      "/target\nbrightquay.json\n.brightquay.json.*.tmp\n.env\n");

  // Unlike the files above, these two do not stop the creation when they cannot be written.
  if (has_ios(platform)) {
    std::string plist = fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\"\n"
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "\t<key>application-identifier</key>\n"
        "\t<string>{}</string>\n"
        "\t<key>get-task-allow</key>\n"
        "\t<false/>\n"
        "</dict>\n"
        "</plist>\n",
        xml_text(bundle_id));
    (void)core::write_file_atomically(dir / "Entitlements.plist", plist);
    (void)core::write_file_atomically(dir / "build_number.txt", "1\n");
  }
  return {};
}

Result<std::filesystem::path> create_project(const NewProjectForm& form) {
  auto project = check_new_project(form);
  if (!project) return std::unexpected(project.error());
  // A creation that fails leaves no half project behind, so the same slug can be
  // tried again once the cause is mended. Only a name that was free counts as
  // made here: a link left dangling there is the user's, not ours to remove.
  std::error_code error;
  // Has to be asked before the scaffold runs, which makes the folder; asked later, the answer
  // would be false for a folder made here and undo_creation would leave it behind.
  const bool made_folder = std::filesystem::symlink_status(project->dir, error).type() ==
                           std::filesystem::file_type::not_found;
  auto scaffolded = scaffold_new_project(project->dir, project->app_name, project->slug,
                                         project->bundle_id, project->platform);
  if (!scaffolded) {
    undo_creation(project->dir, made_folder);
    return std::unexpected(scaffolded.error());
  }

  // Starting from the defaults gives a value to the fields that the form does not ask about.
  ProjectState record = default_project_state();
  record.app_name = project->app_name;
  record.project_slug = project->slug;
  record.ios_bundle_id = project->bundle_id;
  record.android_bundle_id = project->bundle_id;
  // The cast carries over the bare number, so NewPlatform and PlatformType must keep matching
  // values; reordering one alone would store the wrong platform without any error.
  record.platform_type = static_cast<PlatformType>(project->platform);
  // The defaults for the store exports stay for the mobile choices; a desktop project turns both
  // off.
  if (project->platform == NewPlatform::desktop) {
    record.export_ios = false;
    record.export_android = false;
  }
  // Without its record the project would open with the choices made here lost.
  if (auto saved = save_project_state(project->dir, record); !saved) {
    undo_creation(project->dir, made_folder);
    return fail(fmt::format("Cannot write brightquay.json: {}", saved.error().message));
  }
  return project->dir;
}

}  // namespace bq::shell
