#pragma once
// The two screenshot jobs of the Screenshots step ("Generate Manual" and
// "Generate with AI"): their start handlers, the inputs they take at the click
// and their bodies. Both share the Screenshots job state and log.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "project/project_state.hpp"
#include "project/workspace/ws.hpp"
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

void start_manual_screenshots(const workspace::Ws& ws);
void start_ai_screenshots(const workspace::Ws& ws);

}  // namespace bq::screenshots
