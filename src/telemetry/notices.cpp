/*
 * Fetches the maker's notice, decides whether this program should show it, and remembers the ones
 * the user closed. find_notice_to_show downloads and parses a notice, then filters it by app list
 * and by the stored ids. store_dismissed_notice adds to those ids, so a closed notice stays hidden
 * until its id changes. Failures on the way mean no notice or an empty list, not an error for the
 * user.
 */
#include "telemetry/notices.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/links.hpp"
#include "core/text.hpp"
#include "net/http.hpp"
#include "platform/known_folders.hpp"

namespace bq::telemetry {
namespace {

// The value itself does not matter: an empty string or "0" disables the check as well.
bool update_check_disabled() {
  const char* value = std::getenv("DISABLE_UPDATE_CHECK");
  return value && core::is_valid_utf8(value);
}

}  // namespace

Result<Notice> parse_notice(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(document.error());
  auto fields =
      json::Fields::of(*document, "struct Notice", {"id", "text", "link_text", "url", "apps"});
  if (!fields) return std::unexpected(fields.error());
  Notice notice;
  if (auto r = json::require_field(*fields, "id", notice.id); !r) return std::unexpected(r.error());
  if (auto r = json::require_field(*fields, "text", notice.text); !r)
    return std::unexpected(r.error());
  if (auto r = json::read_field(*fields, "link_text", notice.link_text); !r)
    return std::unexpected(r.error());
  if (auto r = json::read_field(*fields, "url", notice.url); !r) return std::unexpected(r.error());
  // A null "apps" is treated like an absent one, and the notice is then for every app. An empty
  // list stays a list and matches none.
  if (const json::Value* apps = fields->find("apps"); apps && !apps->is_null()) {
    auto list = json::as<std::vector<std::string>>(*apps);
    if (!list) return std::unexpected(list.error());
    notice.apps = std::move(*list);
  }
  return notice;
}

Result<Notice> fetch_notice(const std::string& url) {
  net::HttpRequest request;
  request.url = url;
  request.user_agent = fmt::format("brightquay/{} (notice)", BQ_VERSION);
  request.timeout = std::chrono::seconds(5);
  auto response = net::send(request);
  if (!response) return std::unexpected(response.error());
  if (response->status >= 400 && response->status <= 599)
    return fail(fmt::format("HTTP {}", response->status));
  return parse_notice(net::body_text(*response));
}

std::string fill_app_name(std::string_view text) {
  std::string out;
  constexpr std::string_view marker = "{app}";
  while (true) {
    // For "Get {app} now" the first pass adds "Get " and the name and leaves " now"; the second
    // finds no marker, adds the rest and stops.
    auto at = text.find(marker);
    out += text.substr(0, at);
    if (at == std::string_view::npos) break;
    out += "Brightquay";
    text.remove_prefix(at + marker.size());
  }
  return out;
}

std::optional<Notice> find_notice_to_show(const std::string& maker) {
  if (maker.empty() || update_check_disabled()) return std::nullopt;
  auto notice = fetch_notice(maker + "/downloads/brightquay/notice.json");
  // Tried after any failure of the first, a malformed body included. A product notice that parses
  // but is filtered out below does not lead here.
  if (!notice) notice = fetch_notice(maker + "/downloads/notice.json");
  if (!notice) return std::nullopt;
  if (notice->apps && std::ranges::find(*notice->apps, "brightquay") == notice->apps->end())
    return std::nullopt;
  auto dismissed = load_dismissed_notices();
  if (std::ranges::find(dismissed, notice->id) != dismissed.end()) return std::nullopt;
  notice->text = fill_app_name(notice->text);
  // A link that may not be opened counts as no link.
  if (notice->url && !core::is_openable_link(*notice->url)) notice->url.reset();
  return std::move(*notice);
}

std::optional<std::filesystem::path> dismissed_notices_path() {
  auto base = platform::local_data_folder();
  if (!base) return std::nullopt;
  return *base / "veldtorn" / "dismissed-notices.json";
}

std::vector<std::string> load_dismissed_notices() {
  auto path = dismissed_notices_path();
  if (!path) return {};
  auto text = core::read_file(*path);
  if (!text) return {};
  auto document = json::parse(*text);
  if (!document) return {};
  return json::as<std::vector<std::string>>(*document).value_or(std::vector<std::string>{});
}

// Reads the stored list afresh and writes it back whole, so the ids closed earlier are kept.
void store_dismissed_notice(const std::string& id) {
  auto ids = load_dismissed_notices();
  if (std::ranges::find(ids, id) != ids.end()) return;
  ids.push_back(id);
  auto path = dismissed_notices_path();
  if (!path) return;
  // A folder that cannot be made needs no handling here, since the write below then fails and is
  // ignored too.
  std::error_code ignored;
  std::filesystem::create_directories(path->parent_path(), ignored);
  auto text = json::write_compact(json::Value(ids));
  if (!text) return;
  // Written through a temporary file like every file the program owns.
  (void)core::write_file_atomically(*path, *text);
}

}  // namespace bq::telemetry
