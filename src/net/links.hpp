#pragma once
// Links that come from network documents open only over https; plain http only
// to this machine (the loopback servers of tests).
#include <string_view>

namespace bq::net {

bool is_openable_link(std::string_view url);

}  // namespace bq::net
