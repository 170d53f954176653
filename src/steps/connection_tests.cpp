#include "steps/connection_tests.hpp"

#include "project/workspace/ws.hpp"

namespace bq::steps {

// The one place where the store issues' connection tests plug in.
void test_asc_connection(const workspace::Ws& ws) {
  ws.asc_test.set(jobs::MessageJobState::failed(
      "The App Store Connect connection test is not in this build yet"));
}

void test_play_connection(const workspace::Ws& ws) {
  ws.play_test.set(
      jobs::MessageJobState::failed("The Google Play connection test is not in this build yet"));
}

}  // namespace bq::steps
