#pragma once
// The loopback server that carries the page: the page itself at "/", the page's
// WebSocket at "/ws" and local images under "/localimg/". Only 127.0.0.1, and
// only for whoever presents this run's token.
#include <utility>  // before Asio with Boost 1.74

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "ui/page_handler.hpp"

namespace bq::ui {

// What one run's server holds at most. Anyone on the machine can connect, so
// nothing a peer sends may pile up without bound.
struct ServerLimits {
  // The page needs a handful. Lowered to what the process's descriptors allow;
  // when it is reached, a new connection takes the place of the one that has
  // waited longest for its request, once that one has waited eviction_grace.
  size_t max_connections = 64;
  std::chrono::milliseconds eviction_grace{100};
  // A connection that has not sent its (next) request by then is closed.
  std::chrono::milliseconds request_timeout{5000};
  size_t max_message = 4 << 20;  // bytes of one page message
};

class Server {
 public:
  // Listens on 127.0.0.1:port (0: a free port) and answers "/" with page, to
  // whoever presents this run's page_token(). The listener and plain HTTP run on
  // the threads that run net_io; the page's WebSocket, once let in, is served on
  // ui_io, so the handler is called there straight from the socket's reads and
  // its sends start the write at once.
  static bq::Result<std::unique_ptr<Server>> start(boost::asio::io_context& net_io,
                                                   boost::asio::io_context& ui_io,
                                                   PageHandler& handler, uint16_t port,
                                                   std::string page, ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const;
  // The page's full address with the token, for the window or the browser.
  std::string page_url() const;
  // Stops listening and closes the page's connection; net_io may then be stopped.
  void stop();

  struct State;

 private:
  explicit Server(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace bq::ui
