#pragma once
// Inline icons of the shell.
#include "ui/stroke_icon.hpp"

namespace bq::shell {

using ui::close_icon;
using ui::stroke_icon;

}  // namespace bq::shell
