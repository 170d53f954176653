/*
 * Builds the Google Play card: a checklist of what a release needs, then two stages, one that
 * uploads the listing and one that releases the AAB. The facts passed in supply the project,
 * credentials, screenshots and bundle, while the job board tells whether each upload is running.
 * The checklist only informs and links to the step that fixes a row; a failed row does not block
 * the buttons. The two stages are separate jobs, and neither button waits for the other.
 */
#include "steps/play_card.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "jobs/job_board.hpp"
#include "steps/check_row_view.hpp"
#include "steps/play_starts.hpp"
#include "steps/release_stage.hpp"
#include "steps/submit_step.hpp"
#include "toolchain/tool_paths.hpp"
#include "workspace/ws.hpp"

namespace bq::steps {

namespace h = ui::html;
using workspace::WorkflowStep;

// Counts the codes that have both a description and a short description, blank ones not included.
// Each entry of codes is counted, so a code listed twice counts twice, which keeps the result
// comparable with codes.size().
std::size_t count_described_languages(const std::vector<std::string>& codes,
                                      const LanguageMap<StoreText>& texts) {
  if (codes.empty() || texts.empty()) return 0;
  return static_cast<std::size_t>(std::count_if(codes.begin(), codes.end(), [&](const auto& code) {
    auto found = texts.find(code);
    return found != texts.end() && !is_blank(found->second.description) &&
           !is_blank(found->second.short_description);
  }));
}

// The option whose value equals current is marked as selected. If current matches none of them, no
// option is marked.
std::vector<ui::Element> render_track_options(const std::vector<TrackOption>& options,
                                              std::string_view current) {
  std::vector<ui::Element> out;
  for (const auto& [value, label] : options)
    out.push_back(h::option(h::attr("value", std::string(value)), h::selected(value == current),
                            std::string(label)));
  return out;
}

namespace {

std::vector<ui::Element> check_rows(const workspace::Ws& ws, const SubmitFacts& facts) {
  const auto& project = facts.project;
  std::vector<ui::Element> rows;
  const auto& google = facts.credentials.google;
  // A single failed Google credential row is enough to make the account row fail.
  bool key_ok =
      std::all_of(google.begin(), google.end(), [](const CheckRow& row) { return row.ok; });
  // The row needs both the bundle id and the key, but its text names the missing key first and
  // shows the id once the key is fine.
  rows.push_back(render_check_row(ws, !is_blank(project.android_bundle_id) && key_ok, "Account",
                                  key_ok ? project.android_bundle_id : "Service account missing",
                                  WorkflowStep::Accounts));
  // With three locales of which two have both texts, the row reads "2 of 3 languages described"
  // and is not ok.
  auto described = count_described_languages(project.locales, project.store_texts);
  rows.push_back(render_check_row(
      ws, described == project.locales.size(), "Store text",
      fmt::format("{} of {} languages described", described, project.locales.size()),
      WorkflowStep::Metadata));
  rows.push_back(render_check_row(ws, !facts.play_shots.empty(), "Screenshots",
                                  fmt::format("{} files", facts.play_shots.size()),
                                  WorkflowStep::Screenshots));
  const auto& aab = facts.bundles.aab;
  rows.push_back(render_check_row(
      ws, aab.has_value(), "AAB",
      aab ? toolchain::describe_artifact(aab->path, aab->size, aab->modified) : "Not built yet",
      WorkflowStep::Build));
  // The bundle checks describe a built AAB, so their row is left out until there is one.
  if (aab)
    rows.push_back(render_build_checks_row(ws, ws.android_bundle_checks.get(),
                                           "Signer, identifiers, version and target all fine",
                                           WorkflowStep::Build));
  return rows;
}

ui::Element release_options(const workspace::Ws& ws, const ProjectState& project) {
  // One lambda serves both lists: the member pointer says which project string to show and to
  // write. The handler stores the option's value, not its label, and copies field because it runs
  // after this function has returned. The options are copied into a vector, the type
  // render_track_options takes.
  auto select = [&](const char* name, std::string ProjectState::*field, const auto& options) {
    const std::string& current = project.*field;
    return h::select(h::cls("text-input"), h::aria_label(name), h::value(current),
                     h::on_change([ws, field](const ui::ChangeEvent& event) {
                       workspace::update_project(
                           ws, [&](ProjectState& state) { state.*field = event.value; });
                     }),
                     render_track_options({std::begin(options), std::end(options)}, current));
  };
  return h::div(h::cls("release-options"), select("Track", &ProjectState::play_track, play_tracks),
                select("Status", &ProjectState::play_release_status, play_release_statuses));
}

}  // namespace

ui::Element play_card(const workspace::Ws& ws, const SubmitFacts& facts) {
  auto listing = jobs::job_status(ws, jobs::JobKind::PlayListing);
  auto release = jobs::job_status(ws, jobs::JobKind::PlayRelease);

  std::vector<ui::Element> listing_action;
  // The first flag goes with the "Uploading…" label and the second disables the button, so an
  // upload can't be started again from here while it runs.
  listing_action.push_back(
      render_stage_button({"btn stage-btn", "Upload listing", "Uploading…", listing.running(),
                           listing.running(), [ws] { start_play_listing_upload(ws); }}));
  std::vector<ui::Element> release_action;
  release_action.push_back(release_options(ws, facts.project));
  release_action.push_back(
      h::p(h::cls("settings-hint"), "Apps that were never published only accept Draft."));
  // Besides a running release, a missing AAB disables this button, as there would be nothing to
  // upload.
  release_action.push_back(render_stage_button(
      {"btn btn-publish btn-publish-android", "Release AAB", "Releasing…", release.running(),
       !facts.bundles.aab || release.running(), [ws] { start_play_release(ws); }}));

  return h::div(
      h::cls("card platform-card"),
      h::h2(h::cls("build-android-title"), play_icon(), "Google Play"),
      h::ul(h::cls("check-list"), check_rows(ws, facts)),
      render_release_stage("1 \u00b7 Listing",
                           "Store text, phone screenshots and feature graphic for every language.",
                           listing, std::move(listing_action)),
      render_release_stage(
          "2 \u00b7 Release",
          "Uploads the newest AAB and puts it on a track, with What's new as release notes.",
          release, std::move(release_action)));
}

}  // namespace bq::steps
