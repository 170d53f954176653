/*
 * Checks an App Store Connect setup in two stages, first signing a token from the project's
 * settings and then looking the app up by bundle id; each outcome sets the status signal once and
 * returns.
 */
#include "stores/asc_connection_test.hpp"

#include "stores/asc_api.hpp"
#include "stores/asc_auth.hpp"

// GCC 12 takes the coroutine frames' own allocator for a mismatched one here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace bq::stores {

ui::Task<void> test_asc_connection(std::filesystem::path project, std::string bundle_id,
                                   ui::Signal<jobs::MessageJobState> status) {
  auto token = co_await make_asc_token(project);
  if (!token) {
    status.set(jobs::MessageJobState::failed(std::move(token.error().message)));
    co_return;
  }
  // With no bundle id there is no app to look up, so a signed token alone ends the job as done.
  if (bundle_id.empty()) {
    status.set(
        jobs::MessageJobState::done("Authenticated. Set the iOS bundle ID to check the app."));
    co_return;
  }
  auto app_id = co_await find_app_by_bundle_id(*token, bundle_id);
  if (!app_id) {
    status.set(jobs::MessageJobState::failed(std::move(app_id.error().message)));
    co_return;
  }
  status.set(jobs::MessageJobState::done("Connected \u00b7 " + bundle_id + " found (app " +
                                         *app_id + ")"));
}

}  // namespace bq::stores
