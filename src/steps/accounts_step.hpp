#pragma once
// The Accounts step: upload key, store keys, secrets, backups and the lost-machine plan.
#include "ui/component.hpp"
#include "ui/element.hpp"

namespace bq::steps {

ui::Element AccountsStep(ui::Cx& cx);

}  // namespace bq::steps
