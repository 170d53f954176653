#pragma once
// The background check of the newest AAB and IPA: started at the view's first
// render and again whenever the newest bundles change, on the blocking pool.
#include "workspace/ws.hpp"
#include "ui/component.hpp"

namespace bq::workspace {

// The effect of the project view (a hook: call it at its place in the view's
// hook order). A run that a newer one has superseded writes nothing, so the
// rows shown always describe the current newest bundles.
void watch_newest_bundles(ui::Cx& cx, const Ws& ws);

}  // namespace bq::workspace
