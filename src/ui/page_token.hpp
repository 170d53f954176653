#pragma once
// This run's secret: the page presents it to open its socket, and the addresses
// of local images are signed with it.
#include <string>

namespace bq::ui {

// 32 random bytes in base64url, made on first use; empty only when the system's
// random generator failed (the server then refuses to start).
const std::string& page_token();

}  // namespace bq::ui
