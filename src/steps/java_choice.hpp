#pragma once
// The Java the user pins for builds: kept in the settings and held process-wide.
#include <string>

namespace bq::workspace {
struct Ws;
}

namespace bq::steps {

// Sets the process-wide chosen Java, stores `home` unchanged as java_home
// (empty for automatic) and saves the settings (a failed save is ignored: the
// choice holds for this run).
void select_build_java(const workspace::Ws& ws, const std::string& home);

}  // namespace bq::steps
