/*
 * Compares and names folders by the text of their paths alone, without touching the disk, so two
 * different links to one folder count as two entries.
 */
#include "shell/recent_projects.hpp"

#include <algorithm>
#include <string_view>

namespace bq::shell {
namespace {

// Drops empty and "." parts but keeps "..": "/a//b/./" gives "a", "b". The views point into the
// text behind `path`, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    auto end = path.find('/');
    auto part = path.substr(0, end);
    if (!part.empty() && part != ".") out.push_back(part);
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

bool same_folder(const std::string& a, const std::string& b) {
  // The split loses the leading "/", so "/a" and "a" must be told apart here.
  if (a.starts_with('/') != b.starts_with('/')) return false;
  return components(a) == components(b);
}

std::vector<std::string> with_recent_project(std::vector<std::string> recent,
                                             const std::string& path) {
  // Erasing comes before inserting, or the new entry would be removed too.
  std::erase_if(recent, [&](const std::string& entry) { return same_folder(entry, path); });
  recent.insert(recent.begin(), path);
  if (recent.size() > max_recent_projects) recent.resize(max_recent_projects);
  return recent;
}

std::string folder_name(const std::string& path) {
  auto parts = components(path);
  return parts.empty() ? std::string() : std::string(parts.back());
}

}  // namespace bq::shell
