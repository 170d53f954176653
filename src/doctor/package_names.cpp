#include "doctor/package_names.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "project/env_files.hpp"

namespace bq::doctor {

namespace {

constexpr std::array<std::string_view, 3> markers = {"details?id=", "/data/data/", "/data/user/0/"};
constexpr std::array<std::string_view, 5> fix_prefixes = {
    "details?id=", "/data/data/", "/data/user/0/", "ANDROID_PACKAGE_NAME=", "\""};

bool is_package_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_';
}

// A character after which a package name would go on (so "com.acme.app" is not
// a place of "com.acme.apple"); "." ends it, so sub-packages follow their parent.
bool continues_name(char c) {
  return c != '.' && is_package_char(c);
}

void scan_line(std::string_view line, std::vector<std::string>& found) {
  for (auto marker : markers) {
    std::size_t from = 0;
    while (true) {
      auto at = line.find(marker, from);
      if (at == std::string_view::npos) break;
      from = at + marker.size();
      auto candidate = take_package_chars(line.substr(from));
      if (candidate.find('.') != std::string_view::npos) found.emplace_back(candidate);
    }
  }
  auto trimmed = core::trim(line);
  if (trimmed.find("PACKAGE_NAME") == std::string_view::npos) return;
  if (!trimmed.starts_with("pub const") && !trimmed.starts_with("const") &&
      !trimmed.starts_with("static"))
    return;
  auto quote = trimmed.find('"');
  if (quote == std::string_view::npos) return;
  auto rest = trimmed.substr(quote + 1);
  auto candidate = rest.substr(0, rest.find('"'));
  if (candidate.find('.') != std::string_view::npos &&
      take_package_chars(candidate).size() == candidate.size())
    found.emplace_back(candidate);
}

struct FileId {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FileId&) const = default;
};

void collect(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files,
             std::set<FileId>& visited) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return;
  if (!visited.insert({info.st_dev, info.st_ino}).second) return;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    std::error_code kind_ec;
    if (std::filesystem::is_directory(path, kind_ec))
      collect(path, files, visited);
    else if (path.extension() == ".rs")
      files.push_back(path);
  }
}

std::string replace_places(std::string_view text, const std::vector<std::string>& olds,
                           const std::string& package) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    for (auto prefix : fix_prefixes) {
      if (text.compare(i, prefix.size(), prefix) != 0) continue;
      auto after = i + prefix.size();
      for (const auto& old : olds) {
        if (text.compare(after, old.size(), old) != 0) continue;
        auto end = after + old.size();
        if (end < text.size() && continues_name(text[end])) continue;
        out += prefix;
        out += package;
        i = end;
        replaced = true;
        break;
      }
      if (replaced) break;
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The override lines of an env file that still name an old package after the
// prefix rewrite (a blank around "=", an export, single quotes): the value is
// replaced where it stands, so the line keeps its form and whatever follows it.
std::string replace_env_values(std::string_view text, const std::vector<std::string>& olds,
                               const std::string& package) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    auto newline = text.find('\n', start);
    auto stop = newline == std::string_view::npos ? text.size() : newline + 1;
    auto line = text.substr(start, stop - start);
    start = stop;
    // The line as the scan read it: without its line feed and a carriage return before it.
    auto body = line;
    if (body.ends_with('\n')) body.remove_suffix(1);
    if (body.ends_with('\r')) body.remove_suffix(1);
    auto entry = bq::parse_env_line(body);
    if (!entry || entry->name != "ANDROID_PACKAGE_NAME" ||
        std::ranges::find(olds, entry->value) == olds.end()) {
      out += line;
      continue;
    }
    auto at = body.find(entry->value, body.find('=') + 1);
    if (at == std::string_view::npos) {
      out += line;
      continue;
    }
    out += line.substr(0, at);
    out += package;
    out += line.substr(at + entry->value.size());
  }
  return out;
}

}  // namespace

std::string_view take_package_chars(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_package_char(text[n])) ++n;
  return text.substr(0, n);
}

void collect_rs_files(const std::filesystem::path& folder,
                      std::vector<std::filesystem::path>& files) {
  std::set<FileId> visited;
  collect(folder, files, visited);
}

std::vector<PackagePlace> scan_package_names(const std::filesystem::path& project,
                                             const std::string& expected) {
  std::vector<PackagePlace> places;
  std::vector<std::filesystem::path> sources;
  collect_rs_files(project / "src", sources);
  for (const auto& file : sources) {
    auto text = core::read_file(file);
    if (!text || !core::is_valid_utf8(*text)) continue;
    auto lines = core::split_lines(*text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
      std::vector<std::string> found;
      scan_line(lines[n], found);
      for (auto& candidate : found)
        if (candidate != expected) places.push_back({file, n + 1, std::move(candidate)});
    }
  }

  auto env_file = project / ".env";
  if (auto text = core::read_file(env_file); text && core::is_valid_utf8(*text)) {
    auto lines = core::split_lines(*text);
    // Read as the builds and the store jobs read it.
    for (std::size_t n = 0; n < lines.size(); ++n) {
      auto entry = bq::parse_env_line(lines[n]);
      if (!entry || entry->name != "ANDROID_PACKAGE_NAME") continue;
      if (!entry->value.empty() && entry->value != expected)
        places.push_back({env_file, n + 1, std::move(entry->value)});
    }
  }
  return places;
}

Result<std::size_t> apply_package_name_fix(const std::string& package,
                                           const std::vector<PackagePlace>& places) {
  // The files to write, each with the places listed for it. Names of one file
  // on disk (a source linked to another) are one file, written once with the
  // places of all its names.
  struct Target {
    std::filesystem::path file;
    std::optional<FileId> id;
    std::vector<std::string> olds;
  };
  std::vector<Target> targets;
  for (const auto& place : places) {
    auto target =
        std::ranges::find_if(targets, [&](const Target& t) { return t.file == place.file; });
    if (target == targets.end()) {
      std::optional<FileId> id;
      if (struct stat info{}; ::stat(place.file.c_str(), &info) == 0)
        id = FileId{info.st_dev, info.st_ino};
      target = id ? std::ranges::find_if(targets, [&](const Target& t) { return t.id == id; })
                  : targets.end();
      if (target == targets.end()) target = targets.insert(targets.end(), {place.file, id, {}});
    }
    // Each old package once.
    if (!place.package.empty() &&
        std::ranges::find(target->olds, place.package) == target->olds.end())
      target->olds.push_back(place.package);
  }

  // Every file is read and rewritten in memory first, then all are replaced
  // together: a file that cannot be read or written leaves the project as it
  // was, never with some places renamed and others not.
  std::vector<std::string> fixed_texts;
  fixed_texts.reserve(targets.size());
  for (auto& target : targets) {
    auto text = core::read_file(target.file);
    if (!text) return std::unexpected(text.error());
    if (!core::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
    // Longest first, so a sub-package is never taken for its parent and a
    // replaced name is never replaced again.
    std::stable_sort(target.olds.begin(), target.olds.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    auto fixed = replace_places(*text, target.olds, package);
    if (target.file.filename() == ".env") fixed = replace_env_values(fixed, target.olds, package);
    fixed_texts.push_back(std::move(fixed));
  }
  std::vector<core::FileWrite> writes;
  for (std::size_t i = 0; i < targets.size(); ++i)
    writes.push_back({targets[i].file, fixed_texts[i]});
  if (auto saved = core::write_files_together(writes); !saved)
    return std::unexpected(saved.error());
  return targets.size();
}

}  // namespace bq::doctor
