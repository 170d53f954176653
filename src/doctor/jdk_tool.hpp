#pragma once
// Where the JDK's command-line tools (keytool, jarsigner) are taken from.
#include <string>

namespace bq::doctor {

// The tool in the bin folder of the Java used for builds (java_for_builds),
// else the bare name (found on PATH).
std::string jdk_tool_path(const std::string& tool);

}  // namespace bq::doctor
