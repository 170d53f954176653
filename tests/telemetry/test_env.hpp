#pragma once
// A private data folder per test, no opt-out variables, and a loopback server.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/telemetry_state.hpp"

namespace bq::telemetry::testing {

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bq-telemetry-XXXXXX";
    root = mkdtemp(pattern);
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    for (const char* name : {"DISABLE_UPDATE_CHECK", "DO_NOT_TRACK", "VELDTORN_NO_TELEMETRY"})
      unsetenv(name);
    set_env_snapshot({});
    dir = telemetry_dir();
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  void enable() {
    State state;
    state.informed = true;
    ASSERT_TRUE(save_telemetry_state(dir, state));
  }
  std::filesystem::path events() const { return dir / events_file_name; }

  std::filesystem::path root;
  std::filesystem::path dir;
};

// An httplib server on a free loopback port that records the requests it gets.
class LoopbackServer {
 public:
  LoopbackServer() {
    port_ = server.bind_to_any_port("127.0.0.1");
    // Recorded before the answer goes out, so a client that has its answer sees it here.
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
      std::lock_guard guard(mutex_);
      requests_.push_back(request);
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }
  void start() {
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<httplib::Request> requests() {
    std::lock_guard guard(mutex_);
    return requests_;
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& request : requests()) out.push_back(request.path);
    return out;
  }

  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<httplib::Request> requests_;
};

}  // namespace bq::telemetry::testing
