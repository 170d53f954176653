/*
 * Offers a way out after a build that failed because of Java. It classifies the build log, looks
 * for an installed Java that suits the project's Gradle and the problem found, and either offers
 * to build again with it or names the version to install. It renders nothing unless the build job
 * is in its failed phase and the log points to Java.
 */
#include "steps/build_java_fix_card.hpp"

#include <fmt/format.h>

#include <optional>

#include "doctor/build_failure.hpp"
#include "doctor/java_for_builds.hpp"
#include "workspace/ws.hpp"
#include "steps/icons.hpp"
#include "steps/java_choice.hpp"

namespace bq::steps {

namespace h = ui::html;

ui::Element BuildJavaFix(ui::Cx& cx, const BuildJavaFixProps& props) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  auto failed = ws.build_job.get().phase == jobs::BuildJobState::Phase::Failed;
  auto problem = ui::use_memo(cx, [ws]() -> std::optional<doctor::JavaProblem> {
    if (ws.build_job.get().phase != jobs::BuildJobState::Phase::Failed) return std::nullopt;
    return doctor::classify_build_java_error(ws.build_log.get());
  });
  // A new scan (the Java card's "Scan again") may bring a Java that cures it.
  ws.doctor.java_scans.get();
  const auto& found = problem.get();
  // The hooks above run before this return, so their order stays the same whether or not the card
  // shows. The scan for installed Javas below is skipped when there is no problem to cure.
  if (!failed || !found) return {};

  auto gradle = doctor::project_gradle_version(workspace::project_dir(ws));
  auto installs = doctor::scan_java_installs();
  auto cure = doctor::pick_java_among(installs, gradle.major, gradle.minor, *found);
  auto script = ws.build_script.get();

  auto detail = cure ? fmt::format("Java {} ({}) is installed and works with Gradle {}.{}.",
                                   cure->version_text, cure->source, gradle.major, gradle.minor)
                     : fmt::format(
                           "No installed Java fits — install Java {} in the Java card above, then "
                           "build again.",
                           doctor::recommended_java_major(gradle.major, gradle.minor));
  // Copied because props is a reference and the click comes after this render.
  auto start = props.start_build;
  return h::div(
      h::cls("card build-status-card"),
      h::div(h::cls("check-text"),
             h::span(h::cls("check-label hint-error"), warning_icon(),
                     " " + doctor::explain_build_java_failure(*found, gradle.major, gradle.minor)),
             h::span(h::cls("check-detail"), detail)),
      ui::when(cure.has_value(), [&] {
        auto home = cure->home.string();
        return h::button(h::cls("btn btn-sm"), h::disabled(script.empty()),
                         h::on_click([ws, home, script, start] {
                           // Pinned before the start, so the choice is already in place when the
                           // new build begins.
                           select_build_java(ws, home);
                           if (start) start(ws, script);
                         }),
                         fmt::format("Build again with Java {}", cure->major));
      }));
}

}  // namespace bq::steps
