#pragma once
// The start handlers of the App Store controls: the listing upload, the IPA
// upload and the review submission (job kinds), and the Apple card's
// connection test (a status line only).
namespace bq::workspace {
struct Ws;
}

namespace bq::steps {

void start_app_store_listing_upload(const workspace::Ws& ws);
// Off a Mac it refuses, as the page's disabled control says.
void start_ipa_upload(const workspace::Ws& ws);
// Whether Apple's uploader can run here (a Mac).
bool ipa_upload_available();
// Blocks briefly to read the newest IPA's versions when no upload was recorded.
void start_review_submission(const workspace::Ws& ws);
// Leaves the job drawer alone; ignored while a test runs.
void start_asc_connection_test(const workspace::Ws& ws);

}  // namespace bq::steps
