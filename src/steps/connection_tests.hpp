#pragma once
// The store connection tests that "Test connection" and "Save and test" start:
// the key-test status turns to "Connecting…" at once and later holds the outcome.
namespace bq::workspace {
struct Ws;
}

namespace bq::steps {

void test_asc_connection(const workspace::Ws& ws);
void test_play_connection(const workspace::Ws& ws);

}  // namespace bq::steps
