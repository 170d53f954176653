// play_mock [--delay-ms N]: an app whose internal track holds versionCode 11;
// a bundle upload is accepted as versionCode 12. The first line of standard
// output is the address (BRIGHTQUAY_PLAY_URL; the token endpoint is its
// "/token"); SIGTERM or SIGINT ends it, with exit status 3 when a request was
// not one the API description declares.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "stores/play_mock.hpp"

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  bq::testing::PlayMock google;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--delay-ms") == 0) google.delay_ms = std::stoi(argv[i + 1]);
  google.on("edits.tracks.list", [](const bq::testing::PlayCall&) {
    return bq::testing::MockAnswer{
        200, R"({"kind":"androidpublisher#tracksListResponse","tracks":[{"track":"internal",)"
             R"("releases":[{"name":"1.1.0","status":"completed","versionCodes":["11"]}]}]})"};
  });
  google.on("edits.bundles.upload", [](const bq::testing::PlayCall&) {
    return bq::testing::MockAnswer{200, R"({"versionCode":12,"sha1":"ab","sha256":"cd"})"};
  });
  google.on("edits.tracks.update", [](const bq::testing::PlayCall& call) {
    return bq::testing::MockAnswer{200, call.request.body};
  });
  google.on("edits.listings.update", [](const bq::testing::PlayCall& call) {
    return bq::testing::MockAnswer{200, call.request.body};
  });
  google.on("edits.images.upload", [](const bq::testing::PlayCall&) {
    return bq::testing::MockAnswer{200, R"({"image":{"id":"i1"}})"};
  });

  std::printf("%s\n", google.url().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop, &received);
  auto undeclared = google.undeclared();
  for (const auto& request : undeclared) std::fprintf(stderr, "undeclared: %s\n", request.c_str());
  return undeclared.empty() ? 0 : 3;
}
