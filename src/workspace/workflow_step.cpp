#include "workspace/workflow_step.hpp"

namespace bq::workspace {

namespace {

constexpr std::array<StepTexts, 8> texts = {{
    {"Setup", "App", "App identity",
     "Name, identifiers and platforms. They feed the build scripts and the store lookups."},
    {"Setup", "Accounts", "Accounts & signing",
     "Signing identity and store API keys, checked here so nothing fails halfway through a build "
     "or an upload."},
    {"Build", "Version", "Version & build numbers",
     "What this release is called in the stores, and the build numbers the next builds will use."},
    {"Build", "Build", "Build",
     "Produce the bundles you ship. Builds run in the background — you can move on to other steps "
     "meanwhile."},
    {"Store listing", "Languages", "Languages & source screens",
     "Pick the store languages, then add the raw app screenshots and their captions for each "
     "one."},
    {"Store listing", "Screenshots", "Screenshots",
     "Choose the sizes and a style, then generate the store-ready images."},
    {"Store listing", "Store text", "Store text",
     "Descriptions, keywords and release notes for each language, sent with the listing."},
    {"Release", "Submit", "Submit to stores",
     "Upload the listing, upload the build, then send it to App Review or a Play track."},
}};

}  // namespace

const StepTexts& step_texts(WorkflowStep step) {
  return texts[static_cast<std::size_t>(step)];
}

std::vector<WorkflowStep> visible_steps(bool desktop) {
  if (desktop)
    return {WorkflowStep::AppIdentity, WorkflowStep::Languages, WorkflowStep::Screenshots};
  return {all_workflow_steps.begin(), all_workflow_steps.end()};
}

std::string_view status_word(StepStatus status) {
  switch (status) {
    case StepStatus::Pending:
      return "to do";
    case StepStatus::Running:
      return "running";
    case StepStatus::Attention:
      return "needs attention";
    case StepStatus::Done:
      return "done";
  }
  return "to do";
}

std::string_view status_mark_class(StepStatus status) {
  switch (status) {
    case StepStatus::Pending:
      return "ws-step-mark";
    case StepStatus::Running:
      return "ws-step-mark mark-run";
    case StepStatus::Attention:
      return "ws-step-mark mark-attn";
    case StepStatus::Done:
      return "ws-step-mark mark-done";
  }
  return "ws-step-mark";
}

}  // namespace bq::workspace
