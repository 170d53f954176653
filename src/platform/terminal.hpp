#pragma once
// A new terminal window for a command the user finishes there (a package
// install that asks for a password).
#include <string>

#include "core/error.hpp"

namespace bq::platform {

// Opens a terminal ($TERMINAL, else the first of x-terminal-emulator,
// gnome-terminal, konsole, xfce4-terminal and xterm on PATH) running the
// command in bash, which waits for Enter before the window closes. Started,
// not waited for; fails when no terminal is found or it cannot be started.
Result<void> open_terminal_with(const std::string& command);

}  // namespace bq::platform
