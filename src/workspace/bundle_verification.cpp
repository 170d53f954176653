#include "workspace/bundle_verification.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "workspace/test_seams.hpp"

namespace bq::workspace {

namespace {

struct Snapshot {
  std::filesystem::path dir;
  ProjectState record;
  std::string keystore_path;
  std::optional<builds::BundleFile> ipa;
  std::optional<builds::BundleFile> aab;
  ui::Signal<std::vector<CheckRow>> android_checks;
  ui::Signal<std::vector<CheckRow>> ios_checks;
};

// Runs one at a time: a change while a run is under way leaves only the newest
// snapshot waiting, and a run that a newer change has outdated writes nothing.
struct Runs {
  bool running = false;
  std::optional<Snapshot> waiting;
};
using RunState = std::shared_ptr<Runs>;

ui::Task<void> verify_newest_bundles(Snapshot snapshot, RunState runs, ui::Scope scope);

void start_or_queue(Snapshot snapshot, const RunState& runs, const ui::Scope& scope) {
  if (runs->running) {
    runs->waiting = std::move(snapshot);
    return;
  }
  runs->running = true;
  ++check_counters().verifications;
  ui::spawn(scope, verify_newest_bundles(std::move(snapshot), runs, scope));
}

ui::Task<void> verify_newest_bundles(Snapshot snapshot, RunState runs, ui::Scope scope) {
  std::vector<CheckRow> android_rows;
  if (snapshot.aab) {
    auto check = [dir = snapshot.dir, keystore = snapshot.keystore_path, record = snapshot.record,
                  aab = snapshot.aab->path] {
      return builds::verify_aab_task(dir, keystore, record, aab);
    };
    auto rows = co_await ui::run_blocking(check);
    if (rows) android_rows = std::move(*rows);
  }
  std::vector<CheckRow> ios_rows;
  if (snapshot.ipa && !runs->waiting) {
    auto check = [ipa = snapshot.ipa->path, bundle_id = snapshot.record.ios_bundle_id] {
      return builds::verify_ipa_task(ipa, bundle_id);
    };
    auto rows = co_await ui::run_blocking(check);
    if (rows) ios_rows = std::move(*rows);
  }
  runs->running = false;
  if (runs->waiting) {
    auto next = std::move(*runs->waiting);
    runs->waiting.reset();
    start_or_queue(std::move(next), runs, scope);
    co_return;
  }
  snapshot.android_checks.set(std::move(android_rows));
  snapshot.ios_checks.set(std::move(ios_rows));
}

}  // namespace

void watch_newest_bundles(ui::Cx& cx, const Ws& ws) {
  auto runs = ui::use_hook(cx, [] { return std::make_shared<Runs>(); });
  // Every change of the record, the settings or the recheck counter checks again:
  // the rows compare the bundles with all of them.
  ui::use_effect(cx, [ws, runs] {
    auto bundles = ws.newest_bundles.get();
    (void)ws.recheck.get();
    Snapshot snapshot{
        .dir = ws.dir.get(),
        .record = ws.project.get(),
        .keystore_path = ws.settings.get().android_keystore_path,
        .ipa = std::move(bundles.ipa),
        .aab = std::move(bundles.aab),
        .android_checks = ws.android_bundle_checks,
        .ios_checks = ws.ios_bundle_checks,
    };
    start_or_queue(std::move(snapshot), runs, ws.view_scope);
  });
}

}  // namespace bq::workspace
