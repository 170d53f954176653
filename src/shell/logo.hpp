#pragma once
// The program's icon as an image source for the page.
#include <string>

namespace bq::shell {

// "data:image/png;base64,..." of the drawn window icon, made once.
const std::string& logo_data_url();

}  // namespace bq::shell
