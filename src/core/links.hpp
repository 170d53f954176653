#pragma once
// Which links may go to the system browser: https, or plain http to this
// machine (the loopback servers of tests and local tools).
#include <string_view>

namespace bq::core {

// https with a host, or http to localhost, [::1] or 127.0.0.0/8; never a link
// with white space in it.
bool is_openable_link(std::string_view url);

}  // namespace bq::core
