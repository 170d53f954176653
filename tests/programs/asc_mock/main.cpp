// asc_mock [--delay-ms N] [--failing-asset FILE:CODE]: com.acme.app as app-1
// with an open 1.0.0 (en-US) and its build 7, processed and answered for
// export compliance. A screenshot named FILE fails the store's processing
// with CODE after one look. The first line of standard output is the address;
// SIGTERM or SIGINT ends it.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "stores/asc_mock.hpp"

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  bq::testing::AscMock store;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--delay-ms") == 0) store.delay_ms = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--failing-asset") == 0) {
      std::string value = argv[i + 1];
      auto colon = value.rfind(':');
      std::string code = value.substr(colon + 1);
      store.delivery[value.substr(0, colon)] = {
          1, "FAILED", code,
          code == "IMAGE_INCORRECT_DIMENSIONS"
              ? "The dimensions of the screenshot are not allowed for this display type."
              : "The uploaded file does not match the checksum."};
    }
  }
  store.add_app("com.acme.app", "app-1");
  store.add_version("app-1", "1.0.0", "PREPARE_FOR_SUBMISSION", {"en-US"});
  store.add_app_info("app-1", "info-1", "PREPARE_FOR_SUBMISSION", {"en-US"});
  bq::testing::AscMock::Build build;
  build.id = "build-7";
  build.app = "app-1";
  build.number = "7";
  build.version = "1.0.0";
  build.hidden_checks = 1;
  build.non_exempt = false;
  store.add_build(build);

  std::printf("%s\n", store.url().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop, &received);
  for (const auto& violation : store.violations())
    std::fprintf(stderr, "violation: %s\n", violation.c_str());
  return store.violations().empty() ? 0 : 3;
}
