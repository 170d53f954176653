#pragma once
// The two screenshot jobs of the Screenshots step ("Generate Manual" and
// "Generate with AI"): their start handlers, the inputs they take at the click
// and their bodies. Both share the Screenshots job state and log.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "project/project_state.hpp"
#include "workspace/ws.hpp"
#include "screenshots/caption_text.hpp"
#include "ui/reactive.hpp"

namespace bq::screenshots {

using SourceMap = LanguageMap<std::vector<std::string>>;
using CaptionMap = LanguageMap<std::vector<TextPair>>;

// One entry per distinct language of the list (empty when it has nothing);
// copies, so later edits do not reach a running job.
SourceMap source_images_by_language(const std::vector<std::string>& languages,
                                    const ui::Signal<ProjectState>& project);
CaptionMap captions_by_language(const std::vector<std::string>& languages,
                                const ui::Signal<ProjectState>& project);

// "No images for locale(s): {}. ..." naming, in list order, each language with
// no images; none when every language has some.
std::optional<std::string> missing_images_message(const std::vector<std::string>& languages,
                                                  const SourceMap& sources);

// The two backgrounds of a manual run: the primary (#3B82F6 when it does not
// parse) and the secondary, or a lighter primary when that is empty or invalid.
std::pair<Rgba, Rgba> manual_colours(const std::string& primary, const std::string& secondary);

// theme_history with `theme` moved (or put) to the front, at most 20.
std::vector<std::string> with_recent_theme(std::vector<std::string> history,
                                           const std::string& theme);

// What one image in flight of a manual run may take at its peak (a 1290 × 2796
// master to every store size); the run makes no more images at a time than
// there are usable cores and than the free memory holds at that rate.
inline constexpr std::uint64_t peak_memory_per_image = 150ull * 1024 * 1024;
std::size_t images_in_flight(unsigned cores, std::optional<std::uint64_t> free_memory);

void start_manual_screenshots(const workspace::Ws& ws);
void start_ai_screenshots(const workspace::Ws& ws);

}  // namespace bq::screenshots
