#include "steps/connection_tests.hpp"

#include <string>

#include "core/text.hpp"
#include "project/workspace/ws.hpp"
#include "steps/app_store_starts.hpp"
#include "stores/play_connection_test.hpp"

namespace bq::steps {

void test_asc_connection(const workspace::Ws& ws) {
  start_asc_connection_test(ws);
}

void test_play_connection(const workspace::Ws& ws) {
  std::string package(core::trim(ws.project.peek().android_bundle_id));
  ws.play_test.set(jobs::MessageJobState::running("Connecting…"));
  ui::spawn(ws.view_scope, stores::test_play_connection(ws.dir.peek(), package, ws.play_test));
}

}  // namespace bq::steps
