#pragma once
// The start handlers of the Google Play controls: the listing upload and the
// release (job kinds), the store status refresh of the Submit step and the
// Google Play card's connection test (status lines only, the drawer untouched).
#include <vector>

#include "jobs/job_state.hpp"
#include "stores/store_status.hpp"
#include "ui/reactive.hpp"

namespace bq::workspace {
struct Ws;
}

namespace bq::steps {

void start_play_listing_upload(const workspace::Ws& ws);
void start_play_release(const workspace::Ws& ws);
// The refresh writes the card's two signals once each, at its end.
void start_store_status_refresh(const workspace::Ws& ws,
                                ui::Signal<std::vector<stores::StoreStatusRow>> rows,
                                ui::Signal<jobs::MessageJobState> status);
void start_play_connection_test(const workspace::Ws& ws);

}  // namespace bq::steps
