#include "accounts/git_backup.hpp"

#include <fmt/format.h>

#include <charconv>

#include "core/text.hpp"
#include "platform/process.hpp"

namespace bq::accounts {

namespace {

std::uint32_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  std::uint32_t lines = 1;
  for (char c : text)
    if (c == '\n' && lines < UINT32_MAX) ++lines;
  return lines;
}

}  // namespace

std::optional<std::string> run_git(const std::filesystem::path& folder,
                                   const std::vector<std::string>& args) {
  platform::Command command;
  command.program = "git";
  command.args = {"-C", folder.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  auto output = platform::run_capture(command);
  if (!output || !output->success()) return std::nullopt;
  return std::string(core::trim(output->out));
}

std::string without_user_info(const std::string& address) {
  auto scheme_end = address.find("://");
  if (scheme_end == std::string::npos) return address;
  auto authority_start = scheme_end + 3;
  auto authority_end = address.find_first_of("/?#", authority_start);
  auto authority = std::string_view(address).substr(
      authority_start,
      authority_end == std::string::npos ? std::string::npos : authority_end - authority_start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return address;
  return address.substr(0, authority_start) + address.substr(authority_start + at + 1);
}

GitBackupStatus probe_git_backup(const std::filesystem::path& folder) {
  GitBackupStatus status;
  if (run_git(folder, {"rev-parse", "--is-inside-work-tree"}) != "true") return status;

  if (auto origin = run_git(folder, {"remote", "get-url", "origin"})) {
    if (!origin->empty()) status.remote = without_user_info(*origin);
  } else if (auto remotes = run_git(folder, {"remote"})) {
    std::string first = remotes->substr(0, remotes->find('\n'));
    if (first.ends_with('\r')) first.pop_back();
    if (!first.empty()) status.remote = without_user_info(first);
  }

  if (auto ahead = run_git(folder, {"rev-list", "--count", "@{u}..HEAD"})) {
    if (auto count = core::parse_u32(*ahead)) {
      status.has_upstream = true;
      status.ahead = *count;
    }
  }
  if (auto changes = run_git(folder, {"status", "--porcelain"}))
    status.uncommitted = line_count(*changes);
  if (auto date = run_git(folder, {"log", "-1", "--format=%cs"})) status.last_commit = *date;
  status.is_repo = true;
  return status;
}

std::string describe_git_backup(const GitBackupStatus& status) {
  if (!status.is_repo) return "Not a git repository — nothing backs this code up";
  if (!status.remote) return "No remote — the code exists only on this Mac";
  std::string push;
  if (!status.has_upstream)
    push = "the branch has no upstream — it has never been pushed";
  else if (status.ahead > 0)
    push = fmt::format("{} commit(s) not pushed", status.ahead);
  else
    push = "everything committed is pushed";
  auto summary = fmt::format("{} · {}", *status.remote, push);
  if (status.uncommitted > 0)
    summary += fmt::format(" · {} uncommitted file(s)", status.uncommitted);
  if (!status.last_commit.empty()) summary += fmt::format(" · last commit {}", status.last_commit);
  return summary;
}

}  // namespace bq::accounts
