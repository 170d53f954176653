#pragma once
// The Build step: the doctor, Java, the build buttons, artifacts and bundle checks.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "builds/verify.hpp"
#include "core/check_row.hpp"
#include "ui/component.hpp"
#include "ui/element.hpp"

namespace bq::workspace {
struct Ws;
}

namespace bq::steps {

ui::Element BuildStep(ui::Cx& cx);

// "No {kind} built yet", or the bundle's name, size and age with its path as title.
ui::Element render_artifact_line(const std::optional<builds::BundleFile>& bundle,
                                 std::string_view kind);
// The text, then "Change", which opens the Version step.
ui::Element render_next_build_line(const workspace::Ws& ws, std::string text);
// One check row per bundle check, in order, never with a fix button.
ui::Element bundle_check_items(const workspace::Ws& ws, const std::vector<CheckRow>& rows);
// Nothing for no rows; else a block that opens when a check failed.
ui::Element render_build_checks(const workspace::Ws& ws, const std::vector<CheckRow>& rows);

}  // namespace bq::steps
