// play_mock [--delay-ms N] [--stall-uploads] [--calls-file FILE]: an app whose
// internal track holds versionCode 11; a bundle upload is accepted as
// versionCode 12 (with --stall-uploads it is never answered). The first line
// of standard output is the address (BRIGHTQUAY_PLAY_URL; the token endpoint
// is its "/token"); SIGTERM or SIGINT ends it, with exit status 3 when a
// request was not one the API description declares. --calls-file appends one
// line per request as it arrives: the operation and the edit id, if any.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "stores/play_mock.hpp"

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::atomic<bool> stopping = false;
  bq::testing::PlayMock google;
  bool stall_uploads = false;
  std::string calls_file;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stall-uploads") == 0) stall_uploads = true;
    if (i + 1 >= argc) continue;
    if (std::strcmp(argv[i], "--delay-ms") == 0) google.delay_ms = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--calls-file") == 0) calls_file = argv[i + 1];
  }
  auto note = [calls_file](const bq::testing::PlayCall& call) {
    if (calls_file.empty()) return;
    if (FILE* out = std::fopen(calls_file.c_str(), "a")) {
      auto edit = call.params.find("editId");
      std::fprintf(out, "%s %s\n", call.operation.c_str(),
                   edit == call.params.end() ? "" : edit->second.c_str());
      std::fclose(out);
    }
  };
  google.on("edits.tracks.list", [](const bq::testing::PlayCall&) {
    return bq::testing::MockAnswer{
        200, R"({"kind":"androidpublisher#tracksListResponse","tracks":[{"track":"internal",)"
             R"("releases":[{"name":"1.1.0","status":"completed","versionCodes":["11"]}]}]})"};
  });
  google.observe(note);
  google.on("edits.bundles.upload", [stall_uploads, &stopping](const bq::testing::PlayCall&) {
    for (int i = 0; stall_uploads && !stopping && i < 1200; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
  stopping = true;
  auto undeclared = google.undeclared();
  for (const auto& request : undeclared) std::fprintf(stderr, "undeclared: %s\n", request.c_str());
  return undeclared.empty() ? 0 : 3;
}
