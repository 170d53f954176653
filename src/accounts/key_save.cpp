/*
 * Puts a store key into use for a project. The import call comes first because it returns the path
 * where the key now lies, and that path, not the one the user picked, goes into the env values. An
 * error from either step is handed back to the caller, so a returned path means both steps worked.
 */
#include "accounts/key_save.hpp"

#include <fmt/format.h>

#include "accounts/env_writer.hpp"
#include "core/text.hpp"

namespace bq::accounts {

namespace fs = std::filesystem;

Result<fs::path> save_asc_key_files(const fs::path& project_dir, const fs::path& keys_folder,
                                    const AscKeyRecord& key) {
  auto kept = import_p8_key(key.key_path, key.key_id, keys_folder);
  if (!kept) return kept;
  auto written = set_env_values(
      project_dir, {{"APP_STORE_CONNECT_API_KEY_KEY_ID", key.key_id},
                    {"APP_STORE_CONNECT_API_KEY_ISSUER_ID", key.issuer_id},
                    {"APP_STORE_CONNECT_API_KEY_KEY_FILEPATH", core::lossy_utf8(kept->native())}});
  if (!written) return std::unexpected(written.error());
  return kept;
}

Result<fs::path> save_play_key_files(const fs::path& project_dir, const fs::path& keys_folder,
                                     const PlayKeyRecord& key) {
  auto kept = import_service_account_key(key.path, keys_folder);
  if (!kept) return kept;
  // The file path is the only value needed here, while the other store also needs a key id and an
  // issuer.
  auto written =
      set_env_values(project_dir, {{"GOOGLE_PLAY_JSON_KEY", core::lossy_utf8(kept->native())}});
  if (!written) return std::unexpected(written.error());
  return kept;
}

std::string saved_key_message(const fs::path& kept) {
  return fmt::format("Saved in the project's .env · key kept at {}",
                     core::lossy_utf8(kept.native()));
}

}  // namespace bq::accounts
