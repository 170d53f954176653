#include "screenshots/composers.hpp"

#include <fmt/format.h>

#include <utility>

namespace bq::screenshots {

Result<Composed> export_composed(std::string_view master_png, std::string_view language,
                                 std::uint32_t image_number, std::string_view play_code,
                                 const ExportPlan& plan) {
  auto shots = export_store_sizes(master_png, language, image_number, play_code, plan);
  if (!shots)
    return fail(fmt::format("Resize failed for [{}] screen {}: {}", language, image_number,
                            shots.error().message));
  Composed composed{std::move(*shots), {}};
  composed.preview = choose_preview(composed.shots);
  return composed;
}

}  // namespace bq::screenshots
