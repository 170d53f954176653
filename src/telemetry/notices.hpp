#pragma once
// The maker's notice for this product, and the ids of notices the user closed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace bq::telemetry {

struct Notice {
  std::string id;
  std::string text;
  std::optional<std::string> link_text;
  std::optional<std::string> url;
  std::optional<std::vector<std::string>> apps;
  bool operator==(const Notice&) const = default;
};

[[nodiscard]] Result<Notice> parse_notice(std::string_view text);

// One GET (5 s limit); a transport error, a 400-599 status or a body that is
// not a Notice is a failure.
[[nodiscard]] Result<Notice> fetch_notice(const std::string& url);

// Blocking: the product's notice, else the maker-wide one, unless it is meant for
// other apps or was dismissed; "{app}" replaced and a link that may not be opened
// removed. None when the host is empty or DISABLE_UPDATE_CHECK is set.
std::optional<Notice> find_notice_to_show(const std::string& maker);

// Every "{app}" becomes "Brightquay"; inserted text is not searched again.
std::string fill_app_name(std::string_view text);

// $XDG_DATA_HOME/veldtorn/dismissed-notices.json; none without a data folder.
std::optional<std::filesystem::path> dismissed_notices_path();
// Empty when missing, unreadable or not an array of strings.
std::vector<std::string> load_dismissed_notices();
// Appends the id unless it is stored already; failures are ignored.
void store_dismissed_notice(const std::string& id);

}  // namespace bq::telemetry
