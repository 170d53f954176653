#pragma once
// Inside the Java card: optionally the same Java for the user's own new
// terminals (a marked block in ~/.profile), and a check of what they really get.
#include <cstdint>

#include "doctor/java_discovery.hpp"
#include "ui/component.hpp"
#include "ui/element.hpp"

namespace bq::steps {

struct TerminalJavaProps {
  doctor::JavaInstall java;  // the Java builds use
  std::uint32_t gradle_major = 8;
  std::uint32_t gradle_minor = 10;
  bool operator==(const TerminalJavaProps&) const = default;
};

ui::Element TerminalJava(ui::Cx& cx, const TerminalJavaProps& props);

}  // namespace bq::steps
