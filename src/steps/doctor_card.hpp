#pragma once
// The Build step's first card: can this machine build the project? The
// doctor's rows by group, their one-click fixes and "Check again".
#include <string>
#include <vector>

#include "core/error.hpp"
#include "doctor/doctor_checks.hpp"
#include "ui/component.hpp"
#include "ui/element.hpp"

namespace bq::steps {

ui::Element DoctorCard(ui::Cx& cx);

namespace detail {
// The rows a run shows: a run that failed as a whole becomes one failing row,
// so it can never read as "Build tools ready".
std::vector<doctor::DoctorRow> shown_doctor_rows(Result<std::vector<doctor::DoctorRow>> run);
// "Build tools ready", or how many rows fail.
std::string doctor_summary_text(const std::vector<doctor::DoctorRow>& rows);
}  // namespace detail

}  // namespace bq::steps
