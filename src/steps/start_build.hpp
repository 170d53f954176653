#pragma once
// The start handler of the Build step's buttons: the checks in their order, a
// refusal naming the step that fixes it, or the Build job started with a
// snapshot of the project.
#include <string>

namespace bq::workspace {
struct Ws;
}

namespace bq::steps {

void start_build(const workspace::Ws& ws, const std::string& script);

}  // namespace bq::steps
