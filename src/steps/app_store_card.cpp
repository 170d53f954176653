/*
 * Builds the App Store card of the submit step: a checklist on top, then the stages for listing,
 * build upload and review. The checklist is computed from the SubmitFacts passed in, plus the
 * bundle checks signal of the workspace, while the stages show the state of three separate jobs.
 * The two halves are not linked: a failed row disables no button, and no stage waits here for the
 * one before it. Each button only starts its job, whose progress comes back through job_status on
 * a later render.
 */
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "jobs/job_board.hpp"
#include "steps/app_store_starts.hpp"
#include "steps/check_row_view.hpp"
#include "steps/release_stage.hpp"
#include "steps/submit_step.hpp"
#include "toolchain/tool_paths.hpp"
#include "workspace/ws.hpp"

namespace bq::steps {

namespace h = ui::html;
using workspace::WorkflowStep;

namespace {

// Each row carries a verdict, a short text and the workflow step that the row belongs to. The rows
// only read the facts; nothing is changed here.
std::vector<ui::Element> check_rows(const workspace::Ws& ws, const SubmitFacts& facts) {
  const auto& project = facts.project;
  std::vector<ui::Element> rows;

  const auto& apple = facts.credentials.apple;
  bool key_ok = std::all_of(apple.begin(), apple.end(), [](const CheckRow& row) { return row.ok; });
  // Passes only with a bundle ID and with every Apple credential row in order. A key problem takes
  // the place of the ID in the text.
  rows.push_back(render_check_row(ws, !is_blank(project.ios_bundle_id) && key_ok, "Account",
                                  key_ok ? project.ios_bundle_id : "API key missing or incomplete",
                                  WorkflowStep::Accounts));

  bool version_ok = is_valid_version(facts.version);
  rows.push_back(render_check_row(ws, version_ok, "Version",
                                  version_ok ? facts.version : "Not a valid version",
                                  WorkflowStep::Version));

  // Counts over the project's languages, not over the stored texts. With en, de and fr in the
  // project and descriptions for en, de and es, the count is 2 of 3, because es is not looked up.
  // A description that is blank does not count either.
  std::size_t described = 0;
  for (const auto& code : project.locales) {
    auto text = project.store_texts.find(code);
    if (text != project.store_texts.end() && !is_blank(text->second.description)) ++described;
  }
  bool no_support = is_blank(project.support_url);
  // The support URL is part of the same verdict: with 3 of 3 languages described and no URL, the
  // row still fails, and the added text says why.
  rows.push_back(
      render_check_row(ws, described == project.locales.size() && !no_support, "Store text",
                       fmt::format("{} of {} languages described{}", described,
                                   project.locales.size(), no_support ? " · no support URL" : ""),
                       WorkflowStep::Metadata));

  // One file is enough to pass. The language count is information only, so 5 files covering 1 of 3
  // languages still give a passed row.
  rows.push_back(
      render_check_row(ws, !facts.ios_shots.empty(), "Screenshots",
                       fmt::format("{} files · {} of {} languages", facts.ios_shots.size(),
                                   facts.covered_languages, project.locales.size()),
                       WorkflowStep::Screenshots));

  const auto& ipa = facts.bundles.ipa;
  rows.push_back(render_check_row(
      ws, ipa.has_value(), "IPA",
      ipa ? toolchain::describe_artifact(ipa->path, ipa->size, ipa->modified) : "Not built yet",
      WorkflowStep::Build));
  // Without an IPA there is no bundle to judge, so this row is left out and "Not built yet" stands
  // alone.
  if (ipa)
    rows.push_back(render_build_checks_row(ws, ws.ios_bundle_checks.get(),
                                           "Signer, identifiers, version and target all fine",
                                           WorkflowStep::Build));
  return rows;
}

// The box shows the value from the project record, and a change is written straight back to it, so
// there is no separate state to keep in step.
ui::Element encryption_toggle(const workspace::Ws& ws, bool exempt) {
  return h::label(h::cls("toggle-row"),
                  h::input(h::type("checkbox"), h::checked(exempt),
                           h::on_change([ws](const ui::ChangeEvent& event) {
                             // The event carries the state as text: "true" means ticked, and any
                             // other text counts as off.
                             bool on = event.value == "true";
                             workspace::update_project(ws, [on](ProjectState& project) {
                               project.exempt_encryption = on;
                             });
                           })),
                  h::span("The app uses only exempt encryption (HTTPS, OS crypto)"));
}

}  // namespace

ui::Element app_store_card(const workspace::Ws& ws, const SubmitFacts& facts) {
  auto listing = jobs::job_status(ws, jobs::JobKind::AppStoreListing);
  auto ipa_upload = jobs::job_status(ws, jobs::JobKind::IpaUpload);
  auto review = jobs::job_status(ws, jobs::JobKind::AppReview);

  std::vector<ui::Element> listing_action;
  // The running state is passed twice: the first chooses the busy label, the second disables the
  // button, so the same job cannot be started again from here while it runs.
  listing_action.push_back(
      render_stage_button({"btn stage-btn", "Upload listing", "Uploading…", listing.running(),
                           listing.running(), [ws] { start_app_store_listing_upload(ws); }}));
  // The uploader is Apple's and runs only on a Mac.
  std::vector<ui::Element> ipa_action;
  // Here the two values differ. Where the uploader is not available the button is disabled but
  // keeps the label "Upload IPA", because no upload is running.
  ipa_action.push_back(render_stage_button(
      {"btn stage-btn", "Upload IPA", "Uploading IPA…", ipa_upload.running(),
       !ipa_upload_available() || ipa_upload.running(), [ws] { start_ipa_upload(ws); }}));
  std::vector<ui::Element> review_action;
  // The encryption answer stands directly above the submit button and is saved in the project as
  // soon as it is changed, not when the button is pressed.
  review_action.push_back(encryption_toggle(ws, facts.project.exempt_encryption));
  review_action.push_back(
      render_stage_button({"btn btn-publish", "Submit for review", "Submitting…", review.running(),
                           review.running(), [ws] { start_review_submission(ws); }}));

  return h::div(
      h::cls("card platform-card"), h::h2(h::cls("build-ios-title"), phone_icon(), "App Store"),
      h::ul(h::cls("check-list"), check_rows(ws, facts)),
      render_release_stage("1 \u00b7 Listing",
                           "Store text and screenshots for every language. Languages missing in "
                           "App Store Connect are added.",
                           listing, std::move(listing_action)),
      render_release_stage("2 \u00b7 Build", "IPA upload needs macOS (xcrun altool).", ipa_upload,
                           std::move(ipa_action)),
      render_release_stage("3 \u00b7 App Review",
                           "Waits for the uploaded build to finish processing, attaches it to the "
                           "version and submits it.",
                           review, std::move(review_action)));
}

}  // namespace bq::steps
