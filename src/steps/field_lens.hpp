#pragma once
// Lenses over one text field of a record, so that one field renderer serves
// every field, and the index setters of the screenshot size flags.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "project/project_state.hpp"

namespace bq::steps {

template <class Record>
struct FieldLens {
  std::string_view (*get)(const Record&);
  void (*set)(Record&, std::string);
};

namespace detail {
template <class Record, std::string Record::*Field>
constexpr FieldLens<Record> make_lens() {
  return {[](const Record& record) -> std::string_view { return record.*Field; },
          [](Record& record, std::string text) { record.*Field = std::move(text); }};
}
}  // namespace detail

inline constexpr auto app_name_lens = detail::make_lens<ProjectState, &ProjectState::app_name>();
inline constexpr auto project_slug_lens =
    detail::make_lens<ProjectState, &ProjectState::project_slug>();
inline constexpr auto ios_bundle_id_lens =
    detail::make_lens<ProjectState, &ProjectState::ios_bundle_id>();
inline constexpr auto android_bundle_id_lens =
    detail::make_lens<ProjectState, &ProjectState::android_bundle_id>();
inline constexpr auto primary_color_lens =
    detail::make_lens<ProjectState, &ProjectState::primary_color>();
inline constexpr auto secondary_color_lens =
    detail::make_lens<ProjectState, &ProjectState::secondary_color>();

inline constexpr auto description_lens = detail::make_lens<StoreText, &StoreText::description>();
inline constexpr auto keywords_lens = detail::make_lens<StoreText, &StoreText::keywords>();
inline constexpr auto promo_text_lens = detail::make_lens<StoreText, &StoreText::promo_text>();
inline constexpr auto whats_new_lens = detail::make_lens<StoreText, &StoreText::whats_new>();
inline constexpr auto short_description_lens =
    detail::make_lens<StoreText, &StoreText::short_description>();

// An index at or past the list's end changes nothing.
void set_ios_target(ProjectState& project, std::size_t index, bool on);
void set_android_target(ProjectState& project, std::size_t index, bool on);
void set_desktop_target(ProjectState& project, std::size_t index, bool on);

}  // namespace bq::steps
