#include "jobs/log_line.hpp"

#include "core/text.hpp"

namespace bq::jobs {

std::string strip_ansi(std::string_view text) {
  constexpr char escape = '\x1b';
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] != escape) {
      out.push_back(text[pos++]);
      continue;
    }
    ++pos;
    if (pos == text.size()) break;
    if (text[pos] != '[') {
      // The character after ESC goes with it, however many bytes it takes.
      core::detail::next_code_point(text, pos);
      continue;
    }
    ++pos;
    // Bytes of multi-byte characters are never in the final range, so a byte
    // scan finds the same final character a character scan would.
    while (pos < text.size()) {
      const auto byte = static_cast<unsigned char>(text[pos++]);
      if (byte >= 0x40 && byte <= 0x7e) break;
    }
  }
  return out;
}

std::string_view log_line_class(std::string_view line) {
  const std::string lower = core::to_lower(line);
  if (lower.find("error") != std::string::npos || line.starts_with("\u274C") ||
      line.starts_with("\u2717")) {
    return "log-line log-error";
  }
  if (lower.find("warning") != std::string::npos || line.starts_with("\u26A0")) {
    return "log-line log-warn";
  }
  if (line.starts_with("\u2705") || line.starts_with("\U0001F389")) {
    return "log-line log-success";
  }
  return "log-line";
}

}  // namespace bq::jobs
