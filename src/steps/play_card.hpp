#pragma once
// The Submit step's Google Play card: what Google Play needs, the listing
// upload and the release of the newest AAB to a track.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/project_state.hpp"
#include "ui/element.hpp"

namespace bq::workspace {
struct Ws;
}

namespace bq::steps {

struct SubmitFacts;

// Codes (each time they are listed) whose texts have a description and a
// short description that are not blank.
std::size_t count_described_languages(const std::vector<std::string>& codes,
                                      const LanguageMap<StoreText>& texts);

using TrackOption = std::pair<std::string_view, std::string_view>;  // value, label
inline constexpr TrackOption play_tracks[] = {{"internal", "Internal test"},
                                              {"alpha", "Closed test"},
                                              {"beta", "Open test"},
                                              {"production", "Production"}};
inline constexpr TrackOption play_release_statuses[] = {{"draft", "Draft"},
                                                        {"completed", "Roll out"}};

// One option per entry, selected when its value is exactly `current`.
std::vector<ui::Element> render_track_options(const std::vector<TrackOption>& options,
                                              std::string_view current);

ui::Element play_card(const workspace::Ws& ws, const SubmitFacts& facts);

}  // namespace bq::steps
