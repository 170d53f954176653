#pragma once
// The store connection tests that "Test connection" and "Save and test" start;
// their outcome goes to the workspace's key-test statuses.
namespace bq::workspace {
struct Ws;
}

namespace bq::steps {

void test_asc_connection(const workspace::Ws& ws);
void test_play_connection(const workspace::Ws& ws);

}  // namespace bq::steps
