/*
 * Picks a terminal program and starts it detached, with bash inside running the given command.
 * Success means the terminal was started, not that the command worked.
 */
#include "platform/terminal.hpp"

#include <array>
#include <cstdlib>
#include <string_view>

#include "platform/process.hpp"

namespace bq::platform {

Result<void> open_terminal_with(const std::string& command) {
  std::string terminal;
  // The whole value is looked up as one program name, so a TERMINAL with arguments in it is not
  // found and the list decides.
  if (const char* chosen = std::getenv("TERMINAL"); chosen && *chosen && find_on_path(chosen))
    terminal = chosen;
  constexpr std::array<std::string_view, 5> known = {"x-terminal-emulator", "gnome-terminal",
                                                     "konsole", "xfce4-terminal", "xterm"};
  for (auto name : known) {
    if (!terminal.empty()) break;
    if (find_on_path(std::string(name))) terminal = name;
  }
  if (terminal.empty()) return fail("No terminal program found — set TERMINAL or install xterm");

  // The command reaches bash as an argument, so no quoting of ours can change it.
  std::string name = std::filesystem::path(terminal).filename().string();
  // Chosen by file name, so /usr/bin/gnome-terminal also gets "--".
  std::string_view run_flag = name == "gnome-terminal"   ? "--"
                              : name == "xfce4-terminal" ? "-x"
                                                         : "-e";
  Command open;
  open.program = terminal;
  // After the script, bash takes the next word as $0 and the command as $1, which eval runs.
  open.args = {std::string(run_flag),
               "bash",
               "-c",
               "eval \"$1\"; echo; read -r -p 'Press Enter to close this window. ' _",
               "bash",
               command};
  return spawn_detached(open);
}

}  // namespace bq::platform
