#pragma once
// Which links may go to the system browser: https, or plain http to this
// machine (the loopback servers of tests and local tools).
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace bq::core {

// https with a host, or http to localhost, [::1] or 127.0.0.0/8; never a link
// with white space in it.
bool is_openable_link(std::string_view url);

// The base address of an outside service: the environment variable's value
// when set and not empty, else the default, without trailing "/". Only https is
// accepted, and plain http to this machine.
[[nodiscard]] Result<std::string> service_base(const char* variable, std::string_view fallback);

}  // namespace bq::core
