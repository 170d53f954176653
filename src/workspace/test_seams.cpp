#include "workspace/test_seams.hpp"

namespace bq::workspace {

CheckCounters& check_counters() {
  static CheckCounters counters;
  return counters;
}

}  // namespace bq::workspace
