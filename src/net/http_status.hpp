#pragma once
// The standard reason phrases of HTTP status codes, for messages that show a status.
#include <string_view>

namespace bq::net {

// Empty for a code without a registered phrase.
std::string_view reason_phrase(long status);

}  // namespace bq::net
