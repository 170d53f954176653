/*
 * Staging writes the store-size files of a finished master under temporary names; committing then
 * moves them into place and chooses the preview, while discarding gives the staged export up. The
 * one-step export simply runs staging and commit back to back.
 */
#include "screenshots/composers.hpp"

#include <fmt/format.h>

#include <utility>

namespace bq::screenshots {

StagedComposition stage_composed(std::string_view master_png, std::string_view language,
                                 std::uint32_t image_number, std::string_view play_code,
                                 const ExportPlan& plan) {
  return {std::string(language), image_number, std::nullopt,
          stage_store_sizes(master_png, language, image_number, play_code, plan)};
}

Result<Composed> commit_composition(StagedComposition staged) {
  // Returned unchanged, before any export work: this error already has its final text, so it gets
  // no "Resize failed" prefix.
  if (staged.failed) return std::unexpected(*staged.failed);
  auto shots = commit_export(std::move(staged.output));
  if (!shots)
    return fail(fmt::format("Resize failed for [{}] screen {}: {}", staged.language,
                            staged.image_number, shots.error().message));
  Composed composed{std::move(*shots), {}};
  // Reads composed.shots, because the list behind `shots` has been moved from by now.
  composed.preview = choose_preview(composed.shots);
  return composed;
}

void discard_composition(const StagedComposition& staged) {
  discard_export(staged.output);
}

Result<Composed> export_composed(std::string_view master_png, std::string_view language,
                                 std::uint32_t image_number, std::string_view play_code,
                                 const ExportPlan& plan) {
  return commit_composition(stage_composed(master_png, language, image_number, play_code, plan));
}

}  // namespace bq::screenshots
