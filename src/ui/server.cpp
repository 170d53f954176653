#include "ui/server.hpp"

#include <openssl/crypto.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>

#include "core/random.hpp"
#include "ui/local_image.hpp"

namespace bq::ui {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using FileResponse = http::response<http::file_body>;

namespace {

constexpr std::string_view kCookieName = "bq_token";

bool same_secret(std::string_view given, std::string_view token) {
  return given.size() == token.size() && !token.empty() &&
         CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::optional<std::string_view> query_value(std::string_view target, std::string_view name) {
  size_t mark = target.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(mark + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
      return pair.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::optional<std::string_view> cookie_value(const Request& request, std::string_view name) {
  for (auto it = request.find(http::field::cookie);
       it != request.end() && it->name() == http::field::cookie; ++it) {
    std::string_view cookies(it->value().data(), it->value().size());
    while (!cookies.empty()) {
      std::string_view pair = cookies.substr(0, cookies.find(';'));
      cookies.remove_prefix(std::min(cookies.size(), pair.size() + 1));
      while (pair.starts_with(' ')) pair.remove_prefix(1);
      if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
        return pair.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::string_view header(const Request& request, http::field field) {
  auto it = request.find(field);
  if (it == request.end()) return {};
  return std::string_view(it->value().data(), it->value().size());
}

Response reply(const Request& request, http::status status, std::string content_type,
               std::string body) {
  Response response{status, request.version()};
  if (!content_type.empty()) response.set(http::field::content_type, content_type);
  response.keep_alive(request.keep_alive());
  response.body() = request.method() == http::verb::head ? std::string() : std::move(body);
  response.prepare_payload();
  return response;
}

Response forbidden(const Request& request) {
  return reply(request, http::status::forbidden, "text/plain; charset=utf-8", "Forbidden\n");
}

class WsSession;

// One held connection, counted against the server's limit while it lives.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(std::shared_ptr<Server::State> state);
  ConnectionSlot(ConnectionSlot&& other) noexcept = default;
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ~ConnectionSlot();

 private:
  std::shared_ptr<Server::State> state_;
};

}  // namespace

struct Server::State : std::enable_shared_from_this<Server::State> {
  State(net::io_context& net, net::io_context& ui, PageHandler& page_handler, std::string secret,
        std::string html, ServerLimits server_limits)
      : net_io(net),
        ui_io(ui),
        handler(page_handler),
        token(std::move(secret)),
        page(std::move(html)),
        limits(server_limits),
        acceptor(net) {}

  net::io_context& net_io;
  net::io_context& ui_io;
  PageHandler& handler;
  const std::string token;
  const std::string page;
  const ServerLimits limits;
  tcp::acceptor acceptor;
  std::atomic<size_t> connections = 0;
  uint16_t port = 0;

  std::mutex mutex;
  std::weak_ptr<WsSession> current;
  uint64_t generation = 0;
  bool stopped = false;
  uint64_t ui_current = 0;  // touched on the UI thread only

  bool has_cookie_token(const Request& request) const {
    auto given = cookie_value(request, kCookieName);
    return given && same_secret(*given, token);
  }

  bool own_host(std::string_view value, std::string_view prefix) const {
    std::string port_text = ":" + std::to_string(port);
    return value == std::string(prefix) + "127.0.0.1" + port_text ||
           value == std::string(prefix) + "localhost" + port_text;
  }

  // A page of another origin could otherwise drive the program through the
  // browser's cookie, and a rebound host name could reach the socket.
  bool may_open_socket(const Request& request) const {
    std::string_view target(request.target().data(), request.target().size());
    return target.substr(0, target.find('?')) == "/ws" && has_cookie_token(request) &&
           own_host(header(request, http::field::host), "") &&
           own_host(header(request, http::field::origin), "http://");
  }

  Response answer(const Request& request) const {
    std::string_view target(request.target().data(), request.target().size());
    std::string_view path = target.substr(0, target.find_first_of("?#"));
    bool get = request.method() == http::verb::get || request.method() == http::verb::head;
    if (path == "/") {
      auto given = query_value(target, "token");
      bool by_query = given && same_secret(*given, token);
      if (!by_query && !has_cookie_token(request)) return forbidden(request);
      if (!get) return reply(request, http::status::method_not_allowed, "", "");
      Response response = reply(request, http::status::ok, "text/html; charset=utf-8", page);
      response.set(http::field::set_cookie,
                   std::string(kCookieName) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
      response.set(http::field::cache_control, "no-store");
      response.set("Referrer-Policy", "no-referrer");
      return response;
    }
    if (!has_cookie_token(request)) return forbidden(request);
    if (get && path.starts_with("/localimg")) {
      Response response{http::status::not_found, request.version()};
      response.keep_alive(request.keep_alive());
      response.prepare_payload();
      return response;
    }
    return reply(request, http::status::not_found, "text/plain; charset=utf-8", "Not found\n");
  }

  // A local image, streamed from its file rather than read into memory first.
  std::optional<FileResponse> image_answer(const Request& request) const {
    std::string_view target(request.target().data(), request.target().size());
    if (request.method() != http::verb::get || !target.starts_with("/localimg") ||
        !has_cookie_token(request))
      return std::nullopt;
    LocalImageFile image = open_local_image(target);
    if (image.status != 200) return std::nullopt;
    FileResponse response{http::status::ok, request.version()};
    response.set(http::field::content_type, image.content_type);
    response.keep_alive(request.keep_alive());
    beast::file_posix file;
    file.native_handle(std::exchange(image.fd, -1));
    beast::error_code ec;
    response.body().reset(std::move(file), ec);
    if (ec) return std::nullopt;
    response.prepare_payload();
    return response;
  }

  // These three run on the UI thread, where the page's socket is served.
  uint64_t attach(const std::shared_ptr<WsSession>& session);
  void message(uint64_t gen, std::string text);
  void detach(uint64_t gen);
};

namespace {

ConnectionSlot::ConnectionSlot(std::shared_ptr<Server::State> state) : state_(std::move(state)) {
  ++state_->connections;
}

ConnectionSlot::~ConnectionSlot() {
  if (state_) --state_->connections;
}

// One page's WebSocket. Writes are queued so that only one is in flight.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(beast::tcp_stream&& stream, std::shared_ptr<Server::State> state, ConnectionSlot slot)
      : ws_(std::move(stream)), state_(std::move(state)), slot_(std::move(slot)) {}

  void run(Request request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(state_->limits.max_message);
    // A patch goes out as one frame, not in pieces of the write buffer.
    ws_.auto_fragment(false);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->generation_ = self->state_->attach(self);
      self->read();
    });
  }

  // On the UI thread, where the socket lives: the patch starts out at once.
  void send(std::string text) {
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) write();
  }

  void close() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      if (self->closing_) return;
      self->closing_ = true;
      self->ws_.async_close(websocket::close_code::going_away, [self](beast::error_code) {});
    });
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->state_->detach(self->generation_);
        return;
      }
      // Read on the UI thread and handled before the next read: a page that
      // sends faster than the program handles waits in its own socket buffer.
      self->state_->message(self->generation_, beast::buffers_to_string(self->buffer_.data()));
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void write() {
    ws_.text(true);
    ws_.async_write(net::buffer(queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      if (ec) {
                        self->queue_.clear();
                        return;
                      }
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) self->write();
                    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<Server::State> state_;
  ConnectionSlot slot_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  uint64_t generation_ = 0;
  bool closing_ = false;
};

// The page's socket moves to the UI thread's context once it is allowed in:
// its events reach the handler, and the handler's patches leave, without
// crossing threads.
void serve_socket_on_ui_thread(beast::tcp_stream stream, std::shared_ptr<Server::State> state,
                               ConnectionSlot slot, Request request) {
  beast::error_code ec;
  auto protocol = stream.socket().local_endpoint(ec).protocol();
  if (ec) return;
  int fd = stream.socket().release(ec);
  if (ec) return;
  // Closes the descriptor if the UI context never runs the hand-over.
  auto owned = std::shared_ptr<int>(new int(fd), [](int* held) {
    if (*held >= 0) ::close(*held);
    delete held;
  });
  auto slot_held = std::make_shared<ConnectionSlot>(std::move(slot));
  net::post(state->ui_io, [state, owned, slot_held, protocol,
                           request = std::move(request)]() mutable {
    tcp::socket socket(state->ui_io);
    beast::error_code assign_error;
    socket.assign(protocol, std::exchange(*owned, -1), assign_error);
    if (assign_error) return;
    std::make_shared<WsSession>(beast::tcp_stream(std::move(socket)), state, std::move(*slot_held))
        ->run(std::move(request));
  });
}

// Writes the answer to request; returns whether the connection stays open.
net::awaitable<bool> respond(beast::tcp_stream& stream, const Server::State& state,
                             const Request& request, beast::error_code& ec) {
  if (std::optional<FileResponse> image = state.image_answer(request)) {
    co_await http::async_write(stream, *image, net::redirect_error(net::use_awaitable, ec));
    co_return image->keep_alive();
  }
  Response response = state.answer(request);
  co_await http::async_write(stream, response, net::redirect_error(net::use_awaitable, ec));
  co_return response.keep_alive();
}

net::awaitable<void> http_session(beast::tcp_stream stream, std::shared_ptr<Server::State> state,
                                  ConnectionSlot slot) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    // Idle connections cost a descriptor each: one that sends nothing goes.
    stream.expires_after(state->limits.request_timeout);
    http::request_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    co_await http::async_read(stream, buffer, parser, net::redirect_error(net::use_awaitable, ec));
    if (ec) break;
    Request request = parser.release();
    if (websocket::is_upgrade(request)) {
      if (state->may_open_socket(request)) {
        stream.expires_never();
        serve_socket_on_ui_thread(std::move(stream), state, std::move(slot), std::move(request));
        co_return;
      }
      Response refusal = forbidden(request);
      refusal.keep_alive(false);
      co_await http::async_write(stream, refusal, net::redirect_error(net::use_awaitable, ec));
      break;
    }
    stream.expires_after(std::chrono::seconds(60));
    bool keep_alive = co_await respond(stream, *state, request, ec);
    if (ec || !keep_alive) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

net::awaitable<void> accept_loop(std::shared_ptr<Server::State> state) {
  using std::chrono::milliseconds;
  milliseconds backoff{0};
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await state->acceptor.async_accept(
        net::make_strand(state->net_io), net::redirect_error(net::use_awaitable, ec));
    if (ec == net::error::operation_aborted || !state->acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors (or memory) the next accept fails at once too:
      // wait, longer each time, instead of spinning until something closes.
      backoff = std::clamp(backoff * 2, milliseconds(10), milliseconds(1000));
      spdlog::debug("accept failed ({}); waiting {} ms", ec.message(), backoff.count());
      net::steady_timer timer(state->net_io, backoff);
      co_await timer.async_wait(net::redirect_error(net::use_awaitable, ec));
      continue;
    }
    backoff = milliseconds(0);
    if (state->connections.load() >= state->limits.max_connections) {
      socket.close(ec);
      continue;
    }
    // The page waits for every patch: Nagle's algorithm would hold a patch's
    // last segment until the browser's delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), ec);
    auto executor = socket.get_executor();
    net::co_spawn(executor,
                  http_session(beast::tcp_stream(std::move(socket)), state, ConnectionSlot(state)),
                  net::detached);
  }
}

}  // namespace

uint64_t Server::State::attach(const std::shared_ptr<WsSession>& session) {
  std::shared_ptr<WsSession> old;
  uint64_t gen;
  {
    std::lock_guard lock(mutex);
    if (stopped) {
      session->close();
      return 0;
    }
    old = current.lock();
    current = session;
    gen = ++generation;
  }
  if (old) old->close();
  ui_current = gen;
  std::weak_ptr<WsSession> weak = session;
  handler.page_connected([weak](std::string text) {
    if (auto session = weak.lock()) session->send(std::move(text));
  });
  return gen;
}

void Server::State::message(uint64_t gen, std::string text) {
  if (ui_current == gen) handler.page_message(std::move(text));
}

void Server::State::detach(uint64_t gen) {
  if (gen == 0 || ui_current != gen) return;
  ui_current = 0;
  handler.page_disconnected();
}

Server::Server(std::shared_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() {
  stop();
}

bq::Result<std::unique_ptr<Server>> Server::start(net::io_context& net_io, net::io_context& ui_io,
                                                  PageHandler& handler, uint16_t port,
                                                  std::string page, ServerLimits limits) {
  auto token = core::random_token(32);
  if (!token) return std::unexpected(token.error());
  auto state =
      std::make_shared<State>(net_io, ui_io, handler, std::move(*token), std::move(page), limits);
  beast::error_code ec;
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
  state->acceptor.open(endpoint.protocol(), ec);
  if (!ec) state->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) state->acceptor.bind(endpoint, ec);
  if (!ec) state->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    return bq::fail("Could not listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  }
  state->port = state->acceptor.local_endpoint().port();
  net::co_spawn(net_io, accept_loop(state), net::detached);
  return std::unique_ptr<Server>(new Server(std::move(state)));
}

uint16_t Server::port() const {
  return state_->port;
}

std::string Server::page_url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + "/?token=" + state_->token;
}

void Server::stop() {
  std::shared_ptr<WsSession> session;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return;
    state_->stopped = true;
    session = state_->current.lock();
  }
  if (session) session->close();
  net::post(state_->net_io, [state = state_] {
    beast::error_code ec;
    state->acceptor.close(ec);
  });
}

}  // namespace bq::ui
