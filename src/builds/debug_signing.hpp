#pragma once
// Test APKs aligned with the SDK's zipalign and signed with the SDK's debug key
// by its apksigner, written straight to the result file.
#include <filesystem>

#include "core/error.hpp"
#include "jobs/job_board.hpp"
#include "ui/task.hpp"

namespace bq::builds {

// ~/.android/debug.keystore (the relative path alone when there is no home).
std::filesystem::path debug_keystore_path();

// Creates the debug keystore with keytool as the SDK does (alias
// androiddebugkey, the SDK's public passwords) when there is none. True when
// it exists afterwards.
bool ensure_debug_keystore(const std::filesystem::path& keystore);

// The blocking part: build-tools folder, keystore, zipalign, apksigner. Success
// when `target` now holds the aligned and signed APK, else why not.
Result<void> align_and_sign_with_debug_key(const std::filesystem::path& source_apk,
                                           const std::filesystem::path& sdk_folder,
                                           const std::filesystem::path& target);

// The above on the blocking pool, telling the log in one line that it signed,
// or why not (the caller then copies the unsigned APK).
ui::Task<bool> sign_apk_with_debug_key(std::filesystem::path source_apk,
                                       std::filesystem::path sdk_folder,
                                       std::filesystem::path target, jobs::JobLog log);

}  // namespace bq::builds
