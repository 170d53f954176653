#pragma once
// The project's release history, appended to by the store jobs after each
// upload, submission or release.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "project/project_state.hpp"
#include "project/update_project.hpp"

namespace bq {

// A record stamped with the current UTC time (utc_now_stamp).
ReleaseRecord make_release_record(std::string_view platform, std::string_view version,
                                  std::uint32_t build, std::string_view action);

// Puts the record at the front of the history, keeps the newest 100 and saves
// the project at once. `record_owner` is whatever update_project takes (the
// workspace `Ws`, or a ProjectRecord); the overload is found through it.
template <class RecordOwner>
void add_release_record(const RecordOwner& record_owner, std::string_view platform,
                        std::string_view version, std::uint32_t build, std::string_view action) {
  ProjectChange change =
      change::RecordRelease{make_release_record(platform, version, build, action)};
  update_project(record_owner, std::function<void(ProjectState&)>([&](ProjectState& state) {
                   apply_project_change(state, change);
                 }));
}

}  // namespace bq
