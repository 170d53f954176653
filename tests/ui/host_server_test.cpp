#include <gtest/gtest.h>

#include <utility>  // before Asio with Boost 1.74

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/server.hpp"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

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
};

class PageClient {
 public:
  beast::error_code open(uint16_t port, const std::string& cookie, const std::string& origin) {
    beast::error_code ec;
    net::connect(ws_.next_layer(),
                 std::vector{tcp::endpoint(net::ip::make_address("127.0.0.1"), port)}, ec);
    if (ec) return ec;
    ws_.set_option(websocket::stream_base::decorator([=](websocket::request_type& request) {
      request.set(beast::http::field::cookie, cookie);
      request.set(beast::http::field::origin, origin);
    }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws", ec);
    return ec;
  }
  std::string read() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    return ec ? "<" + ec.message() + ">" : beast::buffers_to_string(buffer.data());
  }
  void write(const std::string& text) { ws_.write(net::buffer(text)); }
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
    auto started = bq::ui::Server::start(net_io_, ui_io_, page_, 0, "<!DOCTYPE html>");
    ASSERT_TRUE(started) << started.error().message;
    server_ = std::move(*started);
    net_thread_ = std::thread([this] { net_io_.run(); });
    std::string url = server_->page_url();
    cookie_ = "bq_token=" + url.substr(url.find("token=") + 6);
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

  net::io_context net_io_, ui_io_;
  net::executor_work_guard<net::io_context::executor_type> net_work_ =
      net::make_work_guard(net_io_);
  net::executor_work_guard<net::io_context::executor_type> ui_work_ = net::make_work_guard(ui_io_);
  std::thread ui_thread_, net_thread_;
  FakePage page_;
  std::unique_ptr<bq::ui::Server> server_;
  std::string cookie_, origin_;
};

TEST_F(PageServer, CarriesMessagesBothWaysOnTheUiThread) {
  PageClient client;
  ASSERT_FALSE(client.open(server_->port(), cookie_, origin_));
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

TEST_F(PageServer, ANewPageReplacesTheOld) {
  PageClient first, second;
  ASSERT_FALSE(first.open(server_->port(), cookie_, origin_));
  EXPECT_EQ(first.read(), "hello");
  ASSERT_FALSE(second.open(server_->port(), cookie_, origin_));
  EXPECT_EQ(second.read(), "hello");
  EXPECT_NE(first.read().find('<'), std::string::npos) << "the old page is closed";

  size_t before = page_.events().size();
  second.write("from the new page");
  ASSERT_TRUE(page_.wait_for("message:from the new page", before));
  send_from_ui("to the new page");
  EXPECT_EQ(second.read(), "to the new page");
}

TEST_F(PageServer, RefusedSocketsNeverReachTheHandler) {
  PageClient foreign, no_token;
  EXPECT_TRUE(foreign.open(server_->port(), cookie_, "http://evil.example"));
  EXPECT_TRUE(no_token.open(server_->port(), "bq_token=guess", origin_));
  PageClient own;
  ASSERT_FALSE(own.open(server_->port(), cookie_, origin_));
  EXPECT_EQ(own.read(), "hello");
  EXPECT_EQ(page_.events(), std::vector<std::string>{"connected"});
}

}  // namespace
