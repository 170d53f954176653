/*
 * Passes each store's connection test on to that store's own start function, adding no logic.
 */
#include "steps/connection_tests.hpp"

#include "steps/app_store_starts.hpp"
#include "steps/play_starts.hpp"

namespace bq::steps {

void test_asc_connection(const workspace::Ws& ws) {
  start_asc_connection_test(ws);
}

void test_play_connection(const workspace::Ws& ws) {
  start_play_connection_test(ws);
}

}  // namespace bq::steps
