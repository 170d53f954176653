/*
 * Lets the user point their terminal's JAVA_HOME at the chosen Java, undo that, or check what a
 * new terminal really runs. The current setting comes from a memo that reads the terminal's setup
 * and is read again whenever the refresh counter changes. Add and Remove go through after_change,
 * which reports the result and bumps that counter. The check runs in a coroutine, fills
 * check_lines, and verdict compares the java it found with the project's Gradle version.
 */
#include "steps/terminal_java_card.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "doctor/java_for_builds.hpp"
#include "doctor/terminal_java.hpp"
#include "workspace/ws.hpp"
#include "steps/check_row_view.hpp"
#include "steps/icons.hpp"

namespace bq::steps {

namespace {

namespace h = ui::html;
using CheckLines = std::vector<doctor::TerminalCheckLine>;
using State = jobs::JobStatus::State;

// Bundles what the click handlers and the coroutine need, so each can hold its own copy after the
// render that made it has ended.
struct Card {
  doctor::TerminalPlace place;
  ui::Signal<std::uint32_t> refresh;
  ui::Signal<jobs::JobStatus> status;
  ui::Signal<CheckLines> check_lines;
};

// Common ending of Add and Remove; both return a message on success.
void after_change(const Card& card, const Result<std::string>& result) {
  card.status.set(result ? jobs::JobStatus{State::Done, *result}
                         : jobs::JobStatus{State::Failed, result.error().message});
  // Earlier check results described the terminal before the change, so they are cleared instead of
  // standing next to the new setting.
  card.check_lines.set({});
  // Only the change of value matters: it makes the memo in TerminalJava read the terminal's setup
  // again. This also happens after a failure, so the card shows what is really there.
  card.refresh.set(card.refresh.peek() + 1);
}

// Expects the caller to have set the status to Running; the reset at the end clears that message
// and enables the check button again.
ui::Task<void> check_terminal(Card card, std::optional<std::filesystem::path> gradle_dir) {
  auto test = [gradle_dir] { return doctor::test_terminal_java(gradle_dir); };
  auto lines = co_await ui::run_blocking(std::move(test));
  // Results are stored before the status is reset, so the button comes back only once the new
  // lines are in place.
  card.check_lines.set(lines ? std::move(*lines) : CheckLines{});
  card.status.set({});
}

// What the check says about the terminal's java against the project's Gradle.
std::optional<ui::Element> verdict(const CheckLines& lines, const TerminalJavaProps& props,
                                   bool set_here, std::string_view button) {
  auto java = std::ranges::find_if(lines, [](auto& line) { return line.label == "java"; });
  // Without a line labelled exactly "java" there is nothing to judge, so no verdict is shown; the
  // same goes for a version that can't be parsed further down.
  if (java == lines.end()) return std::nullopt;
  std::optional<std::string> problem;
  if (java->value.find("not found") != std::string::npos) {
    // When the setting is already in place, a missing java calls for a new window, as open ones
    // started before the change; otherwise the setting has yet to be added.
    problem = fmt::format("New terminals have no java — {} to fix it",
                          set_here ? "open a new window" : "add it above");
  } else {
    auto version = doctor::parse_java_version(java->value);
    if (!version) return std::nullopt;
    // Only the major number and the version text are known from the terminal's output, so the
    // other fields stay empty.
    doctor::JavaInstall seen{{}, version->first, {}, version->second};
    if (auto mismatch =
            doctor::java_gradle_mismatch(seen, props.gradle_major, props.gradle_minor)) {
      // The advice depends on who controls the setting. If it already names this Java, something
      // else must win in the shell, and clicking again would not help. If not, the text quotes the
      // button's current label: with props.java.major 17 and a home already set, it ends in: Click
      // "Switch to this Java" to switch them to Java 17.
      problem = set_here ? fmt::format(
                               "New terminals run Java {}: {}. Something later in your "
                               "shell setup overrides Brightquay' lines.",
                               version->second, *mismatch)
                         : fmt::format(
                               "New terminals run Java {}: {}. Click \"{}\" to switch them "
                               "to Java {}.",
                               version->second, *mismatch, button, props.java.major);
    }
  }
  if (problem) return h::p(h::cls("settings-hint hint-error"), warning_icon(), " " + *problem);
  return h::p(h::cls("settings-hint"), check_icon(),
              fmt::format(" Your terminal's Java works with Gradle {}.{}.", props.gradle_major,
                          props.gradle_minor));
}

std::string line_list(const std::vector<std::size_t>& lines) {
  std::string out;
  // The separator goes before every number but the first: 3 and 7 give "3, 7", and an empty list
  // gives an empty string.
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? ", " : "") + std::to_string(lines[i]);
  return out;
}

}  // namespace

ui::Element TerminalJava(ui::Cx& cx, const TerminalJavaProps& props) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  // The same place serves the memo's read and, through Card, the writes of Add and Remove, so a
  // change is read back from where it was made.
  auto place = ui::use_hook(cx, [] { return doctor::default_terminal_place(); });
  auto refresh = ui::use_signal(cx, std::uint32_t{0});
  auto terminal = ui::use_memo(cx, [refresh, place] {
    // The value is dropped on purpose; reading it is what ties the memo to the counter. Without
    // this line the card would keep showing the old setting after Add or Remove.
    refresh.get();
    return doctor::read_terminal_java_home(place);
  });
  auto status = ui::use_signal(cx, jobs::JobStatus{});
  auto check_lines = ui::use_signal(cx, CheckLines{});
  Card card{place, refresh, status, check_lines};
  auto scope = cx.scope();

  const auto home = props.java.home.string();
  const auto& state = terminal.get();
  // Compares the paths as text, so another spelling of the same folder counts as a different Java.
  bool set_here = state.home && *state.home == home;
  auto words = doctor::terminal_java_place(place);
  // Three cases: this Java is set (" · on"), another one is set (" · set to another Java"), or
  // none is, which adds nothing.
  std::string suffix = set_here ? " · on" : state.home ? " · set to another Java" : "";
  std::string button = state.home ? "Switch to this Java" : "Add to my terminal";
  const auto& current = status.get();
  const auto& lines = check_lines.get();

  std::vector<ui::Element> rows;
  for (const auto& line : lines)
    rows.push_back(h::div(h::cls("check-text"), h::span(h::cls("check-label"), line.label),
                          h::span(h::cls("check-detail"), line.value)));

  return h::details(
      h::cls("inline-form"), h::summary("Use this Java in my terminal too" + suffix),
      h::p(h::cls("settings-hint"),
           "Optional — Brightquay doesn't need it. For running Gradle or other Java tools "
           "yourself. " +
               (set_here ? fmt::format("Already in {}.", words)
                         : fmt::format("This goes at the end of {}:", words))),
      ui::when(!set_here,
               [&] {
                 // Shows the same home that the button below writes, so the user can see the
                 // setting before adding it.
                 return h::code(h::cls("install-command terminal-setting"),
                                doctor::terminal_setting_text(home));
               }),
      ui::when(!state.other_lines.empty(),
               [&] {
                 return h::p(h::cls("settings-hint"),
                             fmt::format("{} also sets JAVA_HOME on line {} — Brightquay leaves "
                                         "it alone; whichever comes later wins.",
                                         words, line_list(state.other_lines)));
               }),
      h::div(h::cls("install-actions"),
             ui::when(!set_here,
                      [&] {
                        // Offered unless this Java is already set, while Remove needs any home to
                        // be set. With another Java in place both buttons therefore appear.
                        return h::button(
                            h::cls("btn btn-sm"), h::on_click([card, home] {
                              after_change(card, doctor::set_terminal_java_home(card.place, home));
                            }),
                            button);
                      }),
             ui::when(state.home.has_value(),
                      [&] {
                        return h::button(h::cls("btn btn-sm"), h::on_click([card] {
                                           after_change(
                                               card, doctor::remove_terminal_java_home(card.place));
                                         }),
                                         "Remove");
                      }),
             h::button(h::cls("btn btn-sm"), h::disabled(current.running()),
                       h::on_click([card, ws, scope] {
                         // The folder is looked up at the click. Its presence picks the wording of
                         // the status, and the same value goes to the check, so the message
                         // matches what is asked.
                         auto gradle_dir = doctor::gradle_project_dir(ws.dir.peek());
                         card.status.set(
                             {State::Running, gradle_dir
                                                  ? "Asking a new terminal and Gradle which Java "
                                                    "they use…"
                                                  : "Asking a new terminal which Java it uses…"});
                         ui::spawn(scope, check_terminal(card, gradle_dir));
                       }),
                       "Check my terminal")),
      ui::when(!lines.empty(),
               [&] {
                 // The verdict is optional: when it has nothing to say, an empty element takes its
                 // place and the raw lines still show.
                 return ui::fragment(
                     h::div(h::cls("build-checks terminal-check"), std::move(rows)),
                     verdict(lines, props, set_here, button).value_or(ui::Element{}));
               }),
      h::div(h::cls("publish-status-row"), render_status_line(current, "")));
}

}  // namespace bq::steps
