#pragma once
// FIXME: stands in for the doctor's dx and Cargo.lock readers until they land;
// build_android reaches them only through check_dx_matches_project.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace bq::jobs {

// The refusal texts of a dx that is missing, is another tool, or differs from
// the project's Dioxus version (when Cargo.lock names one).
Result<void> check_dx_matches_project(const std::optional<std::string>& dx_version_output,
                                      const std::optional<std::string>& cargo_lock_text);

}  // namespace bq::jobs
