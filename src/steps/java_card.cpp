/*
 * Finds the installed Javas, lets the user choose one for builds and offers ways to install
 * another. A scan runs on the pool when the card appears and again whenever the scan counter
 * rises; an empty installs signal means that a scan is still going. The first finished scan starts
 * a single probe for package managers, which the install options need. Each render then works out
 * from these signals, the settings and the project's Gradle version which Java builds will use.
 * Installing and rescanning both clear the list and raise the counter.
 */
#include "steps/java_card.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "doctor/install_help.hpp"
#include "doctor/java_for_builds.hpp"
#include "jobs/command_runner.hpp"
#include "platform/terminal.hpp"
#include "steps/check_row_view.hpp"
#include "steps/java_choice.hpp"
#include "steps/terminal_java_card.hpp"
#include "ui/script_reply.hpp"
#include "workspace/ws.hpp"

namespace bq::steps {

namespace {

namespace h = ui::html;
using Installs = std::vector<doctor::JavaInstall>;
using State = jobs::JobStatus::State;

// Both answers come from one pool call, so the card never pairs a new list with the JAVA_HOME of
// an older scan.
struct ScanResult {
  Installs installs;
  // The JAVA_HOME the doctor and the build job decide with.
  std::optional<doctor::JavaInstall> java_home;
};

// Fills the card's signals from one scan. With `forget` the cached result is thrown away first;
// without it the scan may answer from the cache.
ui::Task<void> scan_task(ui::Signal<std::optional<Installs>> installs,
                         ui::Signal<std::optional<doctor::JavaInstall>> java_home,
                         ui::Signal<std::uint32_t> scans, std::filesystem::path project,
                         bool forget) {
  auto scan = [forget, project] {
    if (forget) doctor::forget_java_scan();
    // Both calls belong after the forget above, so that they don't answer from what was just
    // thrown away.
    return ScanResult{doctor::scan_java_installs(), doctor::project_java_home_install(project)};
  };
  auto found = co_await ui::run_blocking(std::move(scan));
  // Set before the list, because a filled list is what the card takes as loaded. The other order
  // could briefly show a choice made without JAVA_HOME.
  java_home.set(found ? found->java_home : std::nullopt);
  // A failed pool call stores an empty list rather than none, which ends the "checking…" state.
  installs.set(found ? std::move(found->installs) : Installs{});
  // Only a scan that looked at the disk again can change what the other cards show.
  if (forget) scans.set(scans.peek() + 1);
}

ui::Task<void> probe_task(ui::Signal<std::optional<doctor::PackageManagers>> managers) {
  auto found = co_await ui::run_blocking([] { return doctor::detect_package_managers(); });
  // A failed probe stores a default value, so the install options can still be worked out.
  managers.set(found ? std::move(*found) : doctor::PackageManagers{});
}

// The text of one entry in the list: version, source and path, and after a dash the reason when
// this Java doesn't suit the project's Gradle. Such a Java stays selectable.
std::string java_option_text(const doctor::JavaInstall& java, const doctor::GradleVersion& gradle) {
  auto mismatch = doctor::java_gradle_mismatch(java, gradle.major, gradle.minor);
  return fmt::format("Java {} · {} · {}{}", java.version_text, java.source, java.home.string(),
                     mismatch ? " — " + *mismatch : std::string());
}

// What an install option needs of the card to act.
struct InstallCard {
  ui::Signal<jobs::JobStatus> status;
  ui::Signal<std::vector<std::string>> log;
  ui::Signal<std::optional<Installs>> installs;
  ui::Signal<std::uint32_t> scan_count;
  ui::Scope scope;
};

// Runs the installer and sends its output to the card's log. The program and its arguments are run
// as they stand in `run`; the command text shown on the card plays no part here.
ui::Task<void> install_java(InstallCard card, doctor::Run run) {
  platform::Command command;
  command.program = run.program;
  command.args = run.args;
  auto installed = co_await jobs::run_logged_command(std::move(command), "installer", card.log);
  // A failed installer leaves the list and the scan counter alone, so the card keeps showing the
  // Javas it knew.
  if (!installed) {
    card.status.set({State::Failed, installed.error().message});
    co_return;
  }
  card.status.set({State::Done, fmt::format("Java {} installed", run.major)});
  // The new Java is on disk now, not in the scan's cache.
  card.installs.set(std::nullopt);
  // The counter is above zero from here on, which makes the effect in JavaCard scan with `forget`
  // set.
  card.scan_count.set(card.scan_count.peek() + 1);
}

// Says "copied" only once the page's clipboard has taken the command.
ui::Task<void> copy_install_command(ui::Signal<jobs::JobStatus> status, std::string command) {
  auto copied = co_await ui::write_clipboard(std::move(command));
  if (copied)
    status.set({State::Done, "Command copied"});
  else
    status.set({State::Failed, fmt::format("Could not copy: {}", copied.error().message)});
}

// Draws one way to install Java. The kind of its action decides the buttons: a download link, an
// install that runs here, or a command the user runs in a terminal.
ui::Element render_install_option(const doctor::JavaInstallOption& option, const InstallCard& card,
                                  bool installing) {
  auto action = std::visit(
      [&](const auto& chosen) -> ui::Element {
        using T = std::decay_t<decltype(chosen)>;
        if constexpr (std::is_same_v<T, doctor::OpenUrl>) {
          return h::a(h::cls("btn btn-sm"), h::href(chosen.url), h::target("_blank"), "Download");
        } else if constexpr (std::is_same_v<T, doctor::Run>) {
          return h::button(
              h::cls("btn btn-sm"), h::disabled(installing), h::on_click([card, run = chosen] {
                // The disabled flag dates from the last render. A second click can arrive before
                // the next one, so the state is tested again to keep two installers from running
                // at once.
                if (card.status.peek().state == State::Running) return;
                card.log.set({});
                card.status.set({State::Running, fmt::format("Installing Java {}…", run.major)});
                ui::spawn(card.scope, install_java(card, run));
              }),
              "Install");
        } else {
          // Every alternative other than the two above ends up here, so a new kind of action needs
          // its own branch. The copies are for the handlers, which outlive `option`.
          auto command = option.command;
          auto status = card.status;
          std::vector<ui::Element> buttons;
          buttons.push_back(h::button(
              h::cls("btn btn-sm"), h::on_click([command, status] {
                // Done means only that the terminal opened. The card can't tell when the command
                // there ends, so the user has to start the new scan.
                auto opened = platform::open_terminal_with(command);
                if (opened)
                  status.set({State::Done, "Finish in the terminal, then click Scan again"});
                else
                  status.set({State::Failed, opened.error().message});
              }),
              "Open in Terminal"));
          buttons.push_back(h::button(h::cls("btn btn-sm"), h::on_click([command, card] {
                                        ui::spawn(card.scope,
                                                  copy_install_command(card.status, command));
                                      }),
                                      "Copy command"));
          return ui::fragment(std::move(buttons));
        }
      },
      option.on_choose);
  return h::div(
      h::key(option.label), h::cls("install-option"),
      h::div(h::cls("check-text"), h::span(h::cls("check-label"), option.label),
             h::span(h::cls("check-detail"), option.hint),
             ui::when(!option.command.empty(),
                      [&] { return h::code(h::cls("install-command"), option.command); })),
      h::div(h::cls("install-actions"), std::move(action)));
}

// The distribution's words when the hint's Linux command names a Java it lacks.
std::string no_java_hint(const std::optional<doctor::PackageManagers>& managers) {
  std::string hint =
      "No Java installed. Android Studio includes one; otherwise install Java 21 (macOS: brew "
      "install --cask temurin@21 · Linux: sudo apt install openjdk-21-jdk · Windows: winget "
      "install EclipseAdoptium.Temurin.21.JDK).";
  // Until the probe has answered, the general hint stands alone. The 21 here must match the
  // version named in the hint, since the added sentence corrects its Linux command.
  if (managers && managers->distro)
    if (auto jdk = doctor::distro_jdk(*managers->distro, 21); jdk && jdk->lacks)
      hint += fmt::format(" {} Here: {}.", *jdk->lacks, jdk->command);
  return hint;
}

}  // namespace

ui::Element JavaCard(ui::Cx& cx) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  auto installs = ui::use_signal(cx, std::optional<Installs>{});
  auto scan_count = ui::use_signal(cx, std::uint32_t{0});
  auto scope = cx.scope();
  auto project_java_home = ui::use_signal(cx, std::optional<doctor::JavaInstall>{});
  // Reading the counter subscribes the effect. At 0, the first time, the cache may answer; from 1
  // on, the scan looks at the disk again. The folder is only peeked at, so changing it doesn't
  // start a scan here.
  ui::use_effect(cx, [installs, project_java_home, scan_count, scope, ws] {
    auto count = scan_count.get();
    ui::spawn(scope, scan_task(installs, project_java_home, ws.doctor.java_scans, ws.dir.peek(),
                               count != 0));
  });
  auto managers = ui::use_signal(cx, std::optional<doctor::PackageManagers>{});
  // A shared pointer, so that setting it draws nothing again. It is set once and not reset.
  auto probing = ui::use_hook(cx, [] { return std::make_shared<bool>(false); });
  ui::use_effect(cx, [installs, managers, probing, scope] {
    // Waits for the first list. A rescan empties and refills the list, which runs this effect
    // again, and the two other tests then prevent a second probe, even while the first is still
    // going.
    if (!installs.get() || managers.peek() || *probing) return;
    *probing = true;
    ui::spawn(scope, probe_task(managers));
  });
  auto install_log = ui::use_signal(cx, std::vector<std::string>{});
  auto install_status = ui::use_signal(cx, jobs::JobStatus{});
  // An empty string means automatic: no particular Java has been chosen.
  auto java_home = ws.settings.get().java_home;

  auto gradle = doctor::project_gradle_version(ws.dir.get());
  auto recommended = doctor::recommended_java_major(gradle.major, gradle.minor);
  const auto& loaded = installs.get();
  // Empty both before the first result and when no Java was found; `loaded` tells the two apart.
  const Installs list = loaded ? *loaded : Installs{};
  // The best match from the list alone, ignoring the user's choice and JAVA_HOME. It names the
  // Automatic entry and the replacement for an unsuitable choice.
  auto pick = doctor::pick_java_for_gradle(list, gradle.major, gradle.minor);
  const auto& found_managers = managers.get();
  // While the probe is still running there are no options, and the whole install section stays
  // hidden.
  auto options = found_managers ? doctor::java_install_options(recommended, *found_managers)
                                : std::vector<doctor::JavaInstallOption>{};
  // The stored choice is a path, compared as text with each scanned home. A path the scan didn't
  // find leaves this empty, and the decision below then runs without a choice.
  std::optional<doctor::JavaInstall> chosen_install;
  for (const auto& java : list)
    if (!chosen_install && !java_home.empty() && java.home.string() == java_home)
      chosen_install = java;
  // The project's env files may name a JAVA_HOME the scan does not know.
  const auto& java_home_install = project_java_home.get();
  auto chosen_mismatch =
      chosen_install ? doctor::java_gradle_mismatch(*chosen_install, gradle.major, gradle.minor)
                     : std::nullopt;
  // The Java that builds will use, decided from the choice, JAVA_HOME and the list together. It
  // can differ from `pick`, so the summary line and the terminal part take this one.
  auto build_java =
      doctor::choose_build_java(chosen_install, java_home_install, list, gradle.major, gradle.minor)
          .java;

  std::string in_use = !loaded ? "checking…"
                       : build_java
                           ? fmt::format("{} ({})", build_java->version_text, build_java->source)
                           : "none found";
  auto gradle_text =
      gradle.known
          ? fmt::format("The project builds with Gradle {}.{}.", gradle.major, gradle.minor)
          : fmt::format("Gradle {}.{} assumed until the first Android build.", gradle.major,
                        gradle.minor);

  // Filled by exactly one of three branches: still scanning, nothing found, or the list to choose
  // from.
  ui::Element choice;
  if (!loaded) {
    choice = h::p(h::cls("settings-hint"), h::span(h::cls("spinner spinner-dark")),
                  " Looking for installed Java versions…");
  } else if (list.empty()) {
    choice = h::p(h::cls("settings-hint hint-error"), no_java_hint(found_managers));
  } else {
    std::vector<ui::Element> items;
    // The empty value is what the settings store for automatic, so this entry is selected exactly
    // when no path is stored.
    items.push_back(
        h::option(h::key("automatic"), h::attr("value", ""), h::selected(java_home.empty()),
                  pick ? fmt::format("Automatic — Java {} ({})", pick->version_text, pick->source)
                       : std::string("Automatic — no compatible Java installed")));
    for (const auto& java : list)
      items.push_back(h::option(h::key(java.home.string()), h::attr("value", java.home.string()),
                                h::selected(java.home.string() == java_home),
                                java_option_text(java, gradle)));
    // The value passed on is an install's path, or the empty string for automatic.
    choice =
        h::select(h::cls("text-input java-select"), h::aria_label("Java for builds"),
                  h::on_change([ws](const ui::ChangeEvent& e) { select_build_java(ws, e.value); }),
                  std::move(items));
  }

  InstallCard install_card{install_status, install_log, installs, scan_count, scope};
  bool installing = install_status.get().state == State::Running;
  std::vector<ui::Element> option_rows;
  for (const auto& option : options)
    option_rows.push_back(render_install_option(option, install_card, installing));
  const auto& log_lines = install_log.get();

  return h::details(
      h::cls("card doctor java-card"),
      h::summary(h::span(h::cls("publish-status publish-idle"), "Java for builds: " + in_use)),
      h::p(h::cls("settings-hint"),
           "Brightquay runs keytool and Gradle with this Java — your terminal and system settings "
           "are left alone. " +
               gradle_text),
      std::move(choice),
      ui::when(
          chosen_mismatch.has_value() && pick.has_value(),
          [&] {
            // Shown only when the chosen Java can't run this Gradle and another one can, because
            // both the text and the button name that other one. The button stores the empty
            // choice, which means automatic.
            return h::div(
                h::cls("install-option"),
                h::div(h::cls("check-text"),
                       h::span(h::cls("check-label hint-error"),
                               "The Java you picked can't build this project"),
                       h::span(h::cls("check-detail"),
                               fmt::format("{}. Builds use Java {} ({}) instead until you switch.",
                                           *chosen_mismatch, pick->version_text, pick->source))),
                h::div(h::cls("install-actions"),
                       h::button(h::cls("btn btn-sm"),
                                 h::on_click([ws] { select_build_java(ws, ""); }),
                                 fmt::format("Use Java {}", pick->major))));
          }),
      ui::when(!options.empty(),
               [&] {
                 // Opens by itself when a finished scan found no fitting Java. During a scan it
                 // stays closed, since `pick` is empty then too and would prove nothing.
                 return h::details(
                     h::cls("inline-form"), h::flag("open", loaded.has_value() && !pick),
                     h::summary(pick ? std::string("Install another Java")
                                     : fmt::format("Install Java {}", recommended)),
                     std::move(option_rows),
                     ui::when(!log_lines.empty(),
                              [&] {
                                std::vector<ui::Element> lines;
                                for (const auto& line : log_lines)
                                  lines.push_back(h::p(h::cls("log-line"), line));
                                return h::div(h::cls("log-scroll drawer-log install-log"),
                                              std::move(lines));
                              }),
                     h::div(h::cls("publish-status-row"),
                            render_status_line(install_status.get(), "")));
               }),
      ui::when(build_java.has_value(),
               [&] {
                 // The terminal part gets its own copy of the Java decided above, so it can't name
                 // a different one from the summary.
                 return ui::component(TerminalJava,
                                      TerminalJavaProps{*build_java, gradle.major, gradle.minor});
               }),
      h::div(h::cls("conn-test"),
             h::button(h::cls("btn btn-sm"), h::on_click([installs, scan_count] {
                         // Emptying the list brings back the spinner at once. The raised counter
                         // is what starts the scan; without it the card would wait for a result
                         // that never comes.
                         installs.set(std::nullopt);
                         scan_count.set(scan_count.peek() + 1);
                       }),
                       "Scan again")));
}

}  // namespace bq::steps
