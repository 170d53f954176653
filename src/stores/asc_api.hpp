#pragma once
// App Store Connect apps and versions: the app by its bundle id, the version a
// job works on (found or created), and a version localization's store texts.
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "project/project_state.hpp"
#include "stores/store_request.hpp"
#include "ui/task.hpp"

namespace bq::stores {

// A request to the App Store Connect API: base + "/v1" + path, with the token.
[[nodiscard]] Result<StoreRequest> asc_request(std::string method, const std::string& path,
                                               const std::string& token);

ui::Task<Result<std::string>> find_app_by_bundle_id(std::string token, std::string bundle_id);

struct AppStoreVersionEntry {
  std::string id;
  std::string version_string;
  std::string state;
  std::string created;
};

// The app's iOS versions, newest first by creation date (the list operation
// declares no sort, so the order is ours).
ui::Task<Result<std::vector<AppStoreVersionEntry>>> list_app_store_versions(std::string token,
                                                                            std::string app_id);

// States in which a version can still be edited or is with App Review.
bool is_open_version_state(std::string_view state);

// The newest open version; none when every version is released (or there are none).
ui::Task<Result<std::optional<std::string>>> find_open_app_store_version(std::string token,
                                                                         std::string app_id);

// The open version, else a new one with the version text ("1.0" when empty).
// A version text the store already has (a released version) fails with a
// message that asks for a higher version in the Version step.
ui::Task<Result<std::string>> find_or_create_app_store_version(std::string token,
                                                               std::string app_id,
                                                               std::string version);

ui::Task<Result<void>> patch_version_localization(std::string token, std::string localization_id,
                                                  json::Value attributes);

// description, keywords, promotionalText, supportUrl and (when asked) whatsNew,
// each trimmed and only when not blank.
json::Value version_localization_attributes(const StoreText& text, const std::string& support_url,
                                            bool include_whats_new);
void put_trimmed_text(json::Value& object, const std::string& key, std::string_view text);
std::vector<std::string> collect_error_codes(const json::Value& errors);

// The message of a version text that already exists in the store.
std::string version_exists_text(const std::string& version);

}  // namespace bq::stores
