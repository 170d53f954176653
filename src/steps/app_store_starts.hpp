#pragma once
// The start handlers of the App Store controls: the listing upload, the IPA
// upload and the review submission (job kinds), and the Apple card's
// connection test (a status line only).
namespace bq::workspace {
struct Ws;
}

namespace bq::steps {

void start_app_store_listing_upload(const workspace::Ws& ws);
void start_ipa_upload(const workspace::Ws& ws);
// Blocks briefly to read the newest IPA's versions when no upload was recorded.
void start_review_submission(const workspace::Ws& ws);
// Leaves the job drawer alone.
void start_asc_connection_test(const workspace::Ws& ws);

}  // namespace bq::steps
