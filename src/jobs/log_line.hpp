#pragma once
// The text of a job log line: what is removed before it is logged and how it is
// styled when shown.
#include <string>
#include <string_view>

namespace bq::jobs {

// Removes terminal escape sequences: ESC with the character after it, and for
// ESC "[" everything up to and including the final byte (U+0040 to U+007E).
std::string strip_ansi(std::string_view text);

// "log-line log-error", "log-line log-warn", "log-line log-success" or "log-line".
std::string_view log_line_class(std::string_view line);

}  // namespace bq::jobs
