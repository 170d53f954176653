#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <utility>  // before Asio with Boost 1.74

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.hpp"
#include "ui/local_image.hpp"
#include "ui/server.hpp"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = net::ip::tcp;
using std::chrono::milliseconds;

namespace {

// Records what the server tells the page handler, and where it was called.
class FakePage : public bq::ui::PageHandler {
 public:
  void page_connected(std::function<void(std::string)> send) override {
    send_ = std::move(send);
    record("connected");
    send_("hello");
  }
  void page_message(std::string text) override { record("message:" + text); }
  void page_disconnected() override { record("disconnected"); }
  void page_sent() override {
    std::lock_guard lock(mutex_);
    if (std::this_thread::get_id() != ui_thread) off_ui_thread = true;
    ++sent_;
    changed_.notify_all();
  }

  // Waits until the server has said `count` times that all it was given left.
  bool wait_sent(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return sent_ >= count; });
  }
  int sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  // Waits until an event equal to `event` arrived after the first `from` ones.
  bool wait_for(const std::string& event, size_t from = 0) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
      for (size_t i = from; i < events_.size(); ++i)
        if (events_[i] == event) return true;
      return false;
    });
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void send(std::string text) { send_(std::move(text)); }

  std::thread::id ui_thread;
  bool off_ui_thread = false;

 private:
  void record(std::string event) {
    std::lock_guard lock(mutex_);
    if (std::this_thread::get_id() != ui_thread) off_ui_thread = true;
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  std::function<void(std::string)> send_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  int sent_ = 0;
};

class PageClient {
 public:
  beast::error_code open(uint16_t port, const std::string& target, const std::string& origin,
                         const std::string& cookie = "") {
    beast::error_code ec;
    net::connect(ws_.next_layer(),
                 std::vector{tcp::endpoint(net::ip::make_address("127.0.0.1"), port)}, ec);
    if (ec) return ec;
    ws_.set_option(websocket::stream_base::decorator([=](websocket::request_type& request) {
      if (!cookie.empty()) request.set(http::field::cookie, cookie);
      request.set(http::field::origin, origin);
    }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), target, ec);
    return ec;
  }
  // The code the server closed with, after a read failed.
  uint16_t close_code() const { return ws_.reason().code; }
  std::string read() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    return ec ? "<" + ec.message() + ">" : beast::buffers_to_string(buffer.data());
  }
  void write(const std::string& text) { ws_.write(net::buffer(text)); }
  void try_write(const std::string& text) {
    beast::error_code ec;
    ws_.write(net::buffer(text), ec);
  }
  void close() { ws_.close(websocket::close_code::normal); }

 private:
  net::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
};

class PageServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_thread_ = std::thread([this] { ui_io_.run(); });
    page_.ui_thread = ui_thread_.get_id();
    auto started = bq::ui::Server::start(net_io_, ui_io_, page_, 0, "<!DOCTYPE html>", limits_);
    ASSERT_TRUE(started) << started.error().message;
    server_ = std::move(*started);
    net_thread_ = std::thread([this] { net_io_.run(); });
    std::string url = server_->page_url();
    token_ = url.substr(url.find("token=") + 6);
    socket_ = "/ws?token=" + token_;
    origin_ = "http://127.0.0.1:" + std::to_string(server_->port());
  }
  void TearDown() override {
    if (server_) server_->stop();
    net_work_.reset();
    net_io_.stop();
    if (net_thread_.joinable()) net_thread_.join();
    ui_work_.reset();
    ui_io_.stop();
    ui_thread_.join();
    EXPECT_FALSE(page_.off_ui_thread) << "the handler was called off the UI thread";
  }

  void send_from_ui(std::string text) {
    net::post(ui_io_, [this, text] { page_.send(text); });
  }

  bq::ui::ServerLimits limits_;
  net::io_context net_io_, ui_io_;
  net::executor_work_guard<net::io_context::executor_type> net_work_ =
      net::make_work_guard(net_io_);
  net::executor_work_guard<net::io_context::executor_type> ui_work_ = net::make_work_guard(ui_io_);
  std::thread ui_thread_, net_thread_;
  FakePage page_;
  std::unique_ptr<bq::ui::Server> server_;
  std::string token_, socket_, origin_;
};

TEST_F(PageServer, CarriesMessagesBothWaysOnTheUiThread) {
  PageClient client;
  ASSERT_FALSE(client.open(server_->port(), socket_, origin_));
  EXPECT_EQ(client.read(), "hello");
  client.write("click 1");
  client.write("click 2");
  ASSERT_TRUE(page_.wait_for("message:click 2"));
  send_from_ui("patch");
  EXPECT_EQ(client.read(), "patch");
  client.close();
  ASSERT_TRUE(page_.wait_for("disconnected"));
  EXPECT_EQ(page_.events(), (std::vector<std::string>{"connected", "message:click 1",
                                                      "message:click 2", "disconnected"}));
}

// A long patch leaves in pieces, each after whatever the UI thread does next;
// the handler hears when all of it has left, and puts its own work off till
// then. Not before: a page that has not taken the patch holds it up.
TEST_F(PageServer, TellsTheHandlerOnceAPatchHasLeft) {
  PageClient client;
  ASSERT_FALSE(client.open(server_->port(), socket_, origin_));
  EXPECT_EQ(client.read(), "hello");
  ASSERT_TRUE(page_.wait_sent(1));
  std::string patch(8 << 20, 'x');  // more than the kernel holds for a page that does not read
  send_from_ui(patch);
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(page_.sent(), 1) << "told before the page took the patch";
  EXPECT_EQ(client.read().size(), patch.size());
  EXPECT_TRUE(page_.wait_sent(2));
}

TEST_F(PageServer, ANewPageTakesOverAndTheOldOneIsToldSo) {
  PageClient first, second;
  ASSERT_FALSE(first.open(server_->port(), socket_, origin_));
  EXPECT_EQ(first.read(), "hello");
  ASSERT_FALSE(second.open(server_->port(), socket_, origin_));
  EXPECT_EQ(second.read(), "hello");
  EXPECT_NE(first.read().find('<'), std::string::npos) << "the old page is closed";
  // Not "going away", after which a page reconnects and takes the program back.
  EXPECT_EQ(first.close_code(), 4000);

  size_t before = page_.events().size();
  second.write("from the new page");
  ASSERT_TRUE(page_.wait_for("message:from the new page", before));
  send_from_ui("to the new page");
  EXPECT_EQ(second.read(), "to the new page");
}

// The token comes in the socket's address: a cookie of 127.0.0.1 reaches every
// local server, whatever its port, so it proves nothing.
TEST_F(PageServer, RefusedSocketsNeverReachTheHandler) {
  struct Case {
    const char* what;
    std::string target, origin, cookie;
  };
  for (const Case& c : {
           Case{"foreign origin", socket_, "http://evil.example", ""},
           Case{"the token only in a cookie", "/ws", origin_, "bq_token=" + token_},
           Case{"a wrong token beside the cookie", "/ws?token=guess", origin_,
                "bq_token=" + token_},
           Case{"an empty token", "/ws?token=", origin_, ""},
           Case{"a longer token", socket_ + "x", origin_, ""},
       }) {
    PageClient refused;
    EXPECT_TRUE(refused.open(server_->port(), c.target, c.origin, c.cookie)) << c.what;
  }
  PageClient own;
  ASSERT_FALSE(own.open(server_->port(), socket_, origin_));
  EXPECT_EQ(own.read(), "hello");
  EXPECT_EQ(page_.events(), std::vector<std::string>{"connected"});
}

// A plain TCP connection that sends nothing.
class IdleSocket {
 public:
  explicit IdleSocket(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~IdleSocket() { ::close(fd_); }
  IdleSocket(const IdleSocket&) = delete;
  IdleSocket& operator=(const IdleSocket&) = delete;

  bool connected() const { return connected_; }
  // Whether the server closed the connection within the time.
  bool closed_within(std::chrono::milliseconds time) const {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(time.count())) <= 0) return false;
    char byte;
    return ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Without TCP_NODELAY the last segment of a patch waits for the browser's
// delayed acknowledgement (about 40 ms) whenever an earlier segment is unacknowledged.
TEST_F(PageServer, PatchesLeaveWithoutWaitingForTheClientsNextPacket) {
  PageClient client;
  ASSERT_FALSE(client.open(server_->port(), socket_, origin_));
  EXPECT_EQ(client.read(), "hello");
  const std::string patch(70000, 'x');  // more than one loopback segment
  int held = 0;
  for (int round = 0; round < 40; ++round) {
    auto start = std::chrono::steady_clock::now();
    send_from_ui(patch);
    ASSERT_EQ(client.read().size(), patch.size());
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(30)) ++held;
  }
  // One slow round may be the machine's; Nagle holds several.
  EXPECT_LE(held, 1) << "of 40 patches took over 30 ms";
}

class TightServer : public PageServer {
 protected:
  TightServer() {
    limits_.max_connections = 4;
    limits_.eviction_grace = milliseconds(50);
    limits_.request_timeout = milliseconds(1500);
    limits_.max_message = 1024;
  }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Anyone on the machine can connect: silent connections must neither keep the
// page out nor stay for ever.
TEST_F(TightServer, ASilentConnectionGivesWayToTheNextAndGoesAfterTheTimeout) {
  std::vector<std::unique_ptr<IdleSocket>> idle;
  for (int i = 0; i < 6; ++i) {
    idle.push_back(std::make_unique<IdleSocket>(server_->port()));
    ASSERT_TRUE(idle.back()->connected());
    std::this_thread::sleep_for(milliseconds(70));  // accepted in this order, past the grace
  }
  EXPECT_TRUE(idle[0]->closed_within(milliseconds(250))) << "waited longest";
  EXPECT_TRUE(idle[1]->closed_within(milliseconds(250))) << "waited next longest";
  EXPECT_FALSE(idle[5]->closed_within(milliseconds(50))) << "the newest is served";

  auto start = std::chrono::steady_clock::now();
  PageClient page;
  ASSERT_FALSE(page.open(server_->port(), socket_, origin_));
  EXPECT_EQ(page.read(), "hello");
  EXPECT_LT(seconds_since(start), 1.0) << "s to open the page beside silent connections";
  for (int i = 2; i < 6; ++i)
    EXPECT_TRUE(idle[i]->closed_within(std::chrono::seconds(3))) << "silent connection " << i;
}

// Processor time of one thread, in seconds.
double cpu_seconds(std::thread& thread) {
  clockid_t clock;
  timespec time{};
  if (::pthread_getcpuclockid(thread.native_handle(), &clock) != 0 ||
      ::clock_gettime(clock, &time) != 0)
    return 0;
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// A peer that keeps more connections open than the server takes, opening a new
// one the moment one is closed, must neither lock the page out nor make the
// server spin.
TEST_F(TightServer, APeerThatReconnectsAtOnceNeitherLocksThePageOutNorMakesTheServerSpin) {
  std::atomic<bool> stop = false;
  std::thread peer([&] {
    std::vector<std::unique_ptr<IdleSocket>> held;
    for (int i = 0; i < 12; ++i) held.push_back(std::make_unique<IdleSocket>(server_->port()));
    while (!stop) {
      for (auto& socket : held)
        if (socket->closed_within(milliseconds(0)))
          socket = std::make_unique<IdleSocket>(server_->port());
      std::this_thread::sleep_for(milliseconds(1));
    }
  });
  std::this_thread::sleep_for(milliseconds(300));
  double cpu_before = cpu_seconds(net_thread_);
  auto flood_start = std::chrono::steady_clock::now();
  double slowest = 0;
  for (int round = 0; round < 4; ++round) {
    auto start = std::chrono::steady_clock::now();
    PageClient page;
    beast::error_code refused = page.open(server_->port(), socket_, origin_);
    EXPECT_FALSE(refused) << "round " << round << ": " << refused.message();
    if (!refused) {
      EXPECT_EQ(page.read(), "hello");
      page.close();
    }
    slowest = std::max(slowest, seconds_since(start));
  }
  std::this_thread::sleep_for(milliseconds(300));
  double busy = (cpu_seconds(net_thread_) - cpu_before) / seconds_since(flood_start);
  stop = true;
  peer.join();
  EXPECT_LT(slowest, 1.0) << "s to open the page beside the peer";
  EXPECT_LT(busy, 0.25) << "of a core for the server during the flood";
}

TEST_F(TightServer, APageBeyondTheMessageLimitsIsCutOff) {
  {
    PageClient page;
    ASSERT_FALSE(page.open(server_->port(), socket_, origin_));
    EXPECT_EQ(page.read(), "hello");
    page.write(std::string(1024, 'a'));
    ASSERT_TRUE(page_.wait_for("message:" + std::string(1024, 'a')));
    page.try_write(std::string(1025, 'b'));
    EXPECT_NE(page.read().find('<'), std::string::npos) << "the page is closed";
    EXPECT_TRUE(page_.wait_for("disconnected")) << "a message over the size limit";
  }
  // A page that sends faster than the UI thread handles: its messages wait in
  // the socket, not in the program, and are handled in order once it is free.
  PageClient flood;
  size_t before = page_.events().size();
  ASSERT_FALSE(flood.open(server_->port(), socket_, origin_));
  ASSERT_TRUE(page_.wait_for("connected", before));
  std::promise<void> release;
  net::post(ui_io_, [wait = release.get_future().share()] { wait.wait(); });
  for (int i = 0; i < 40; ++i) flood.try_write("click " + std::to_string(i));
  release.set_value();
  ASSERT_TRUE(page_.wait_for("message:click 39", before));
  auto events = page_.events();
  std::vector<std::string> handled(events.begin() + before + 1, events.end());
  ASSERT_EQ(handled.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(handled[i], "message:click " + std::to_string(i));
}

// The page's socket is served on the UI thread: a net thread that is busy (or
// gone) neither holds an event back nor the patch that answers it.
TEST_F(PageServer, EventsAndPatchesNeverWaitForTheNetThread) {
  PageClient client;
  ASSERT_FALSE(client.open(server_->port(), socket_, origin_));
  EXPECT_EQ(client.read(), "hello");
  std::promise<void> release;
  net::post(net_io_, [wait = release.get_future().share()] { wait.wait(); });
  client.write("click");
  bool arrived = page_.wait_for("message:click");
  send_from_ui("patch");
  std::string answer = arrived ? client.read() : "";
  release.set_value();
  EXPECT_TRUE(arrived) << "the event waited for the net thread";
  EXPECT_EQ(answer, "patch");
}

// Out of descriptors, every accept fails at once; the server must wait rather
// than spin, and take the page again once descriptors are free.
TEST_F(PageServer, WaitsAfterAFailedAcceptInsteadOfSpinning) {
  int waiting = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(waiting, 0);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;  // every free number below the limit
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server_->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(waiting, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto cpu = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  };
  double cpu_before = cpu();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double spent = cpu() - cpu_before;

  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);
  ::close(waiting);
  EXPECT_LT(spent, 100.0) << "ms of processor time in 0.5 s without descriptors";
  PageClient page;
  ASSERT_FALSE(page.open(server_->port(), socket_, origin_));
  EXPECT_EQ(page.read(), "hello");
}

// Out of descriptors while silent connections are held, one of them makes room
// at once: the page does not wait until they time out.
TEST_F(PageServer, OutOfDescriptorsASilentConnectionMakesRoomAtOnce) {
  std::vector<std::unique_ptr<IdleSocket>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<IdleSocket>(server_->port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  std::this_thread::sleep_for(milliseconds(100));  // accepted, a descriptor each
  int page = ::socket(AF_INET, SOCK_STREAM, 0);    // the page's, taken while there are some
  ASSERT_GE(page, 0);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server_->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto start = std::chrono::steady_clock::now();
  bool connected = ::connect(page, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  std::string request = "GET /?token=" + token_ +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                        "\r\n\r\n";
  bool sent = connected && ::send(page, request.data(), request.size(), 0) ==
                               static_cast<ssize_t>(request.size());
  std::string answer(64, '\0');
  pollfd readable{page, POLLIN, 0};
  ssize_t got = sent && ::poll(&readable, 1, 1000) > 0 ? ::recv(page, answer.data(), 64, 0) : 0;
  double waited = seconds_since(start);

  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);
  ::close(page);
  ASSERT_TRUE(sent);
  EXPECT_TRUE(answer.substr(0, std::max<ssize_t>(got, 0)).starts_with("HTTP/1.1 200"))
      << answer.substr(0, std::max<ssize_t>(got, 0));
  EXPECT_LT(waited, 1.0) << "s for the page without descriptors";
  EXPECT_TRUE(idle[0]->closed_within(milliseconds(0))) << "the silent one that waited longest";
}

// A plain HTTP exchange: the status and the headers that matter here.
struct Answer {
  unsigned status = 0;
  std::string etag, cache_control, body;
};

Answer get(uint16_t port, const std::string& target,
           const std::vector<std::pair<http::field, std::string>>& headers = {}) {
  net::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return {};
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [field, value] : headers) request.set(field, value);
  http::write(stream, request, ec);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response, ec);
  if (ec) return {};
  return {response.result_int(), std::string(response[http::field::etag]),
          std::string(response[http::field::cache_control]), response.body()};
}

// An image address works only as the page was given it: signed with this
// run's token. Cookies prove nothing, since every local server gets them.
TEST_F(PageServer, ServesOnlySignedImageAddresses) {
  bq::testing::TempFolder folder;
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "the rest";
  std::ofstream(folder.path() / "shot.png", std::ios::binary) << png;
  std::string url = bq::ui::local_image_url(folder.path() / "shot.png");
  std::string src = bq::ui::local_image_src(url);
  std::string other = bq::ui::local_image_src(bq::ui::local_image_url(folder.path() / "a.png"));

  Answer served = get(server_->port(), src);
  EXPECT_EQ(served.status, 200u);
  EXPECT_EQ(served.body, png);
  struct Case {
    const char* what;
    std::string target, cookie;
  };
  for (const Case& c : {
           Case{"unsigned", url, ""},
           Case{"unsigned with the token in a cookie", url, "bq_token=" + token_},
           Case{"with the token instead", url + "?token=" + token_, ""},
           Case{"signed for another path", url + "?" + other.substr(other.find("sig=")), ""},
           Case{"signature cut short", src.substr(0, src.size() - 1), ""},
       }) {
    std::vector<std::pair<http::field, std::string>> headers;
    if (!c.cookie.empty()) headers.emplace_back(http::field::cookie, c.cookie);
    EXPECT_EQ(get(server_->port(), c.target, headers).status, 403u) << c.what;
  }
  EXPECT_EQ(get(server_->port(), other).status, 404u) << "signed, but no such file";
}

// A re-run rewrites previews under the same names: the browser must ask again
// each time and get the new picture.
TEST_F(PageServer, ImageAnswersMakeTheBrowserAskAgainAndChangeWithTheFile) {
  bq::testing::TempFolder folder;
  auto write = [&](const std::string& rest) {
    std::ofstream(folder.path() / "preview.png", std::ios::binary | std::ios::trunc)
        << std::string("\x89PNG\r\n\x1a\n", 8) + rest;
  };
  write("first run");
  std::string url = bq::ui::local_image_url(folder.path() / "preview.png");
  std::string first_src = bq::ui::local_image_src(url);
  Answer first = get(server_->port(), first_src);
  ASSERT_EQ(first.status, 200u);
  EXPECT_EQ(first.cache_control, "no-cache");
  ASSERT_FALSE(first.etag.empty());
  Answer again = get(server_->port(), first_src, {{http::field::if_none_match, first.etag}});
  EXPECT_EQ(again.status, 304u);
  EXPECT_EQ(again.body, "");

  write("second run, longer");
  std::filesystem::last_write_time(
      folder.path() / "preview.png",
      std::filesystem::last_write_time(folder.path() / "preview.png") + std::chrono::seconds(2));
  std::string second_src = bq::ui::local_image_src(url);
  EXPECT_NE(second_src, first_src) << "the page's address changes with the file";
  Answer second = get(server_->port(), first_src, {{http::field::if_none_match, first.etag}});
  EXPECT_EQ(second.status, 200u) << "an old address still gets the new picture";
  EXPECT_NE(second.etag, first.etag);
  EXPECT_EQ(second.body.substr(8), "second run, longer");
}

}  // namespace
