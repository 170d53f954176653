#pragma once
// "In the stores now": what App Store Connect and Google Play hold for the
// project, asked of the stores the platform targets, as display rows.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "jobs/job_state.hpp"
#include "project/project_state.hpp"
#include "ui/reactive.hpp"
#include "ui/task.hpp"

namespace bq::stores {

struct StoreStatusRow {
  std::string store;  // "App Store" or "Google Play"
  std::string text;
  bool operator==(const StoreStatusRow&) const = default;
};

struct StoreStatusInput {
  std::string ios_bundle_id;
  std::string android_package;
  std::filesystem::path project_folder;
  ui::Signal<std::vector<StoreStatusRow>> rows;
  ui::Signal<jobs::MessageJobState> status;
  PlatformType platform = PlatformType::Desktop;
};

using TextPairs = std::vector<std::pair<std::string, std::string>>;

// (version, state) of each element of an App Store Connect "data" array; the
// state lower-cased with blanks for underscores, "?" for what is missing.
TextPairs app_store_version_rows(const json::Value& data);
// Strings as they are, anything else as compact JSON.
std::vector<std::string> version_code_texts(const json::Value& codes);
// (track, "{name} · {status} · versionCode {codes}") for every release of a tracks answer.
TextPairs play_release_pairs(const json::Value& tracks_answer);

// Append one row per pair, or the store's single "nothing yet" row.
void app_store_status_rows(const TextPairs& versions, std::vector<StoreStatusRow>& rows);
void play_status_rows(const TextPairs& releases, std::vector<StoreStatusRow>& rows);

// Asks each store in turn, then replaces the rows and ends the status: "Updated
// HH:MM", or one error line per failing store. A card that is gone by then
// (its signals disposed) is left alone.
ui::Task<void> refresh_store_status(StoreStatusInput input);

}  // namespace bq::stores
