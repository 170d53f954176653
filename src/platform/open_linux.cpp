/*
 * Hands each target to xdg-open as one argument, so success means the opener started, not that
 * anything was shown.
 */
#include "platform/open.hpp"

#include "platform/process.hpp"

namespace bq::platform {
namespace {

Result<void> xdg_open(std::string target) {
  Command command;
  command.program = "xdg-open";
  command.args = {std::move(target)};
  return spawn_detached(command);
}

}  // namespace

Result<void> open_url(const std::string& url) {
  return xdg_open(url);
}

Result<void> open_folder(const std::filesystem::path& folder) {
  return xdg_open(folder.string());
}

Result<void> reveal_in_folder(const std::filesystem::path& file) {
  auto folder = file.parent_path();
  // A bare name such as "a.txt" has no parent path; it lies in the current folder.
  if (folder.empty()) folder = ".";
  return xdg_open(folder.string());
}

}  // namespace bq::platform
