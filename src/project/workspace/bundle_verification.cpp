/*
 * Keeps the Android and iOS check rows in step with a project's newest bundles. An effect copies
 * the bundles, folder and record into a snapshot and spawns a coroutine, which checks the aab and
 * then the ipa on the blocking pool. Runs can overlap, so each takes a number from one shared
 * counter and sets a list of rows while that number is still the newest.
 */
#include "project/workspace/bundle_verification.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "project/workspace/test_seams.hpp"

namespace bq::workspace {

namespace {

struct Snapshot {
  std::filesystem::path dir;
  ProjectState record;
  std::string keystore_path;
  std::optional<jobs::BundleFile> ipa;
  std::optional<jobs::BundleFile> aab;
  ui::Signal<std::vector<CheckRow>> android_checks;
  ui::Signal<std::vector<CheckRow>> ios_checks;
};

// The number of the newest run; a run whose number is no longer the newest
// leaves the rows to the newer one.
using RunCounter = std::shared_ptr<std::uint64_t>;

ui::Task<void> verify_newest_bundles(Snapshot snapshot, RunCounter newest, std::uint64_t run) {
  std::vector<CheckRow> android_rows;
  if (snapshot.aab) {
    auto check = [dir = snapshot.dir, keystore = snapshot.keystore_path, record = snapshot.record,
                  aab = snapshot.aab->path] {
      return jobs::verify_aab_task(dir, keystore, record, aab);
    };
    auto rows = co_await ui::run_blocking(check);
    if (rows) android_rows = std::move(*rows);
  }
  // Compared after the co_await, since a newer run may have started meanwhile. Without a bundle,
  // or when the check gives no result, the empty list goes out and clears the older rows.
  if (*newest != run) co_return;
  snapshot.android_checks.set(std::move(android_rows));

  std::vector<CheckRow> ios_rows;
  if (snapshot.ipa) {
    auto check = [ipa = snapshot.ipa->path, bundle_id = snapshot.record.ios_bundle_id] {
      return jobs::verify_ipa_task(ipa, bundle_id);
    };
    auto rows = co_await ui::run_blocking(check);
    if (rows) ios_rows = std::move(*rows);
  }
  if (*newest != run) co_return;
  snapshot.ios_checks.set(std::move(ios_rows));
}

}  // namespace

void watch_newest_bundles(ui::Cx& cx, const Ws& ws) {
  auto newest = ui::use_hook(cx, [] { return std::make_shared<std::uint64_t>(0); });
  ui::use_effect(cx, [ws, newest] {
    auto bundles = ws.newest_bundles.get();
    Snapshot snapshot{
        .dir = ws.dir.get(),
        // Edits of the record or the settings never start a verification.
        .record = ws.project.peek(),
        .keystore_path = ws.settings.peek().android_keystore_path,
        .ipa = std::move(bundles.ipa),
        .aab = std::move(bundles.aab),
        .android_checks = ws.android_bundle_checks,
        .ios_checks = ws.ios_bundle_checks,
    };
    // Counted before the spawn: when a second run raises 1 to 2, the first still holds 1 and stops
    // at its next comparison.
    auto run = ++*newest;
    ++check_counters().verifications;
    ui::spawn(ws.view_scope, verify_newest_bundles(std::move(snapshot), newest, run));
  });
}

}  // namespace bq::workspace
