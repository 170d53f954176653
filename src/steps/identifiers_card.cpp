/*
 * Lists the places in the project that name another Android package than the record does, and
 * offers one button that rewrites them. The list comes from the workspace, so the card does no
 * searching: after a fix it raises the workspace's recheck and draws what the list then holds.
 */
#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "doctor/package_names.hpp"
#include "workspace/ws.hpp"
#include "steps/app_step.hpp"
#include "steps/check_row_view.hpp"

namespace bq::steps {

namespace h = ui::html;

namespace {

// Relative to the project folder when the file lies inside it.
std::string shown_path(const std::filesystem::path& file, const std::filesystem::path& project) {
  auto relative = file.lexically_relative(project);
  // For the project /a/b, /a/b/src/x becomes src/x. /a/c/x would become ../c/x, so it is shown in
  // full, as is a file for which no relative path exists.
  if (!relative.empty() && *relative.begin() != "..") return core::lossy_utf8(relative.native());
  return core::lossy_utf8(file.native());
}

}  // namespace

ui::Element IdentifiersCard(ui::Cx& cx) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  auto status = ui::use_signal(cx, jobs::JobStatus{});

  auto package = std::string(core::trim(ws.project.get().android_bundle_id));
  // Without a package there is nothing to compare with, so the card stays empty.
  if (package.empty()) return {};
  const auto& places = ws.package_places.get();

  if (places.empty())
    return h::div(
        h::cls("card"), h::h2("Android package across the project"),
        h::ul(h::cls("check-list"),
              render_check_row(
                  ws, true, "Code and .env agree",
                  fmt::format("Store links, data paths and overrides all use {}", package))));

  auto project = workspace::project_dir(ws);
  std::vector<ui::Element> rows;
  for (const auto& place : places)
    rows.push_back(render_check_row(
        ws, false, "Different package",
        fmt::format("{}:{} — {}", shown_path(place.file, project), place.line, place.package)));

  // The package is the trimmed one the button names, while the places are read at the click, so
  // the fix works on the newest list.
  auto fix = [ws, package, status] {
    auto result = doctor::apply_package_name_fix(package, ws.package_places.peek());
    if (result)
      status.set({jobs::JobStatus::State::Done,
                  fmt::format("Updated {} file(s) to {}", *result, package)});
    else
      status.set({jobs::JobStatus::State::Failed, result.error().message});
    // Raised on failure as well, so that the list is looked up again whatever the fix changed.
    workspace::raise_recheck(ws);
  };
  return h::div(
      h::cls("card"), h::h2("Android package across the project"),
      h::p(h::cls("hint card-hint"),
           "These name a different package. Built like this, the app would save its data in the "
           "wrong place, link to the wrong store page — or, for the .env override, upload to a "
           "different app."),
      h::ul(h::cls("check-list"), std::move(rows)),
      h::div(h::cls("conn-test"),
             h::button(h::cls("btn btn-sm"), h::on_click(fix),
                       fmt::format("Use {} everywhere", package)),
             h::div(h::cls("publish-status-row"), render_status_line(status.get(), ""))));
}

}  // namespace bq::steps
