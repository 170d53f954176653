// Peak memory of reading one large store answer, beside plain libcurl reading
// the same bytes into a string (the least any client can hold), each in a
// child process of its own so that the peaks do not mix:
//   build/bench/answer_memory_bench [MiB ...]   (default: 15 64)
// prints, per answer size, the peak resident size of the baseline and of the
// program's store request, and their ratio.
#include <curl/curl.h>
#include <fmt/core.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "stores/store_request.hpp"
#include "support/loopback_server.hpp"

namespace {

size_t keep(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void plain_curl(const std::string& url) {
  std::string body;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
}

void store_request(const std::string& url) {
  auto answer = bq::stores::exchange({.url = url});
  if (!answer) fmt::print(stderr, "  ({})\n", answer.error().message);
}

// Peak resident size of a child running fn, in MiB.
double peak_mib(void (*fn)(const std::string&), const std::string& url) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    fn(url);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    long kib = usage.ru_maxrss;
    ssize_t written = write(pipe_ends[1], &kib, sizeof kib);
    std::_Exit(written == sizeof kib ? 0 : 1);
  }
  close(pipe_ends[1]);
  long kib = -1024;
  ssize_t got = read(pipe_ends[0], &kib, sizeof kib);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return got == sizeof kib ? static_cast<double>(kib) / 1024.0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {15, 64};
  // The server runs in a process of its own, so the answers it builds are in
  // no measured process.
  int port_pipe[2];
  if (pipe(port_pipe) != 0) return 1;
  pid_t server_process = fork();
  if (server_process == 0) {
    bq::testing::LoopbackServer server;
    server.server.Get(
        R"(/answer/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
          std::string body =
              "\"" + std::string(std::stoul(request.matches[1]) * 1024 * 1024 - 2, 'a') + "\"";
          response.set_content(body, "application/json");
        });
    server.start();
    std::string url = server.url();
    if (write(port_pipe[1], url.data(), url.size()) != static_cast<ssize_t>(url.size()))
      std::_Exit(1);
    close(port_pipe[1]);
    pause();
    std::_Exit(0);
  }
  close(port_pipe[1]);
  char address[128] = {};
  if (read(port_pipe[0], address, sizeof address - 1) <= 0) return 1;
  std::string base = address;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  fmt::print("{:>10} {:>16} {:>16} {:>7}\n", "answer", "plain curl", "store request", "ratio");
  // Peaks include the program's own start (libraries, the loopback server).
  for (auto size : sizes) {
    auto url = fmt::format("{}/answer/{}", base, size);
    double baseline = peak_mib(plain_curl, url);
    double ours = peak_mib(store_request, url);
    fmt::print("{:>6} MiB {:>12.1f} MiB {:>12.1f} MiB {:>7.2f}\n", size, baseline, ours,
               ours / baseline);
  }
  kill(server_process, SIGTERM);
  waitpid(server_process, nullptr, 0);
}
