#pragma once
// The card of one store key on the Accounts step: the key's check rows, its setup
// form (folded away once every row is ok) and the connection test.
#include <functional>
#include <string>
#include <vector>

#include "core/check_row.hpp"
#include "jobs/job_state.hpp"
#include "workspace/ws.hpp"
#include "ui/component.hpp"
#include "ui/element.hpp"

namespace bq::steps {

struct StoreKeyCard {
  std::string title;
  std::vector<ui::Element> intro;  // between the title and the rows
  const std::vector<CheckRow>& rows;
  ui::Element (*setup)(ui::Cx&);
  const jobs::MessageJobState& test;
  std::function<void()> start_test;
};

ui::Element store_key_card(const workspace::Ws& ws, StoreKeyCard card);

}  // namespace bq::steps
