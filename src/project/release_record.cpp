/*
 * Builds one release history entry: the caller's views are copied into owned strings and the time
 * is taken during the call.
 */
#include "project/release_record.hpp"

#include "core/time.hpp"

namespace bq {

ReleaseRecord make_release_record(std::string_view platform, std::string_view version,
                                  std::uint32_t build, std::string_view action) {
  return ReleaseRecord{
      .at = core::utc_now_stamp(),
      .platform = std::string(platform),
      .version = std::string(version),
      .build = build,
      .action = std::string(action),
  };
}

}  // namespace bq
