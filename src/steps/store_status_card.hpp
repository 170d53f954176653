#pragma once
// "In the stores now": the Submit step's card that asks both stores what they
// hold and points to the consoles for the rest.
#include <vector>

#include "stores/store_status.hpp"
#include "ui/component.hpp"
#include "ui/element.hpp"

namespace bq::steps {

inline constexpr const char* app_store_connect_url = "https://appstoreconnect.apple.com/";

// One "check-row" item per row, without a mark or a fix button.
std::vector<ui::Element> render_store_status_rows(const std::vector<stores::StoreStatusRow>& rows);

// Its rows and status live as long as the card is shown.
ui::Element StoreStatusCard(ui::Cx& cx);

}  // namespace bq::steps
