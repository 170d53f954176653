#include "ui/server.hpp"

#include <openssl/crypto.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <sys/resource.h>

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
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>

#include "ui/local_image.hpp"
#include "ui/page_token.hpp"

namespace bq::ui {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using FileResponse = http::response<http::file_body>;
using Clock = std::chrono::steady_clock;

namespace {

// The close code a page gets when a newer page took its place: it stops
// reconnecting, or two tabs would take the program from each other for ever.
constexpr uint16_t kTakenOver = 4000;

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

// Whoever lacks the token gets nothing more on this connection either.
Response forbidden(const Request& request) {
  Response response =
      reply(request, http::status::forbidden, "text/plain; charset=utf-8", "Forbidden\n");
  response.keep_alive(false);
  return response;
}

std::string_view target_of(const Request& request) {
  return std::string_view(request.target().data(), request.target().size());
}

bool is_image_request(const Request& request) {
  return target_of(request).starts_with("/localimg");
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

// An HTTP connection. While it waits for a request it is on the server's
// waiting list, from which the server closes the oldest when it is full.
struct Connection {
  Connection(beast::tcp_stream s, net::any_io_executor e)
      : stream(std::move(s)), executor(std::move(e)) {}
  beast::tcp_stream stream;
  const net::any_io_executor executor;  // the stream's strand, readable from any thread
  bool handed_on = false;               // on the strand: the stream now carries a WebSocket
  // Guarded by the server's waiting mutex.
  Clock::time_point waiting_since;
  bool waiting = false;
  std::list<std::shared_ptr<Connection>>::iterator place;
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
  size_t max_connections = 0;  // the limit, lowered to what the descriptors allow
  uint16_t port = 0;

  std::mutex waiting_mutex;
  std::list<std::shared_ptr<Connection>> waiting;  // longest waiting first

  std::mutex mutex;
  std::weak_ptr<WsSession> current;
  uint64_t generation = 0;
  bool stopped = false;
  uint64_t ui_current = 0;  // touched on the UI thread only

  // The token travels in the address, never in a cookie: the browser hands a
  // cookie of 127.0.0.1 to every server on it, whatever its port.
  bool has_token(const Request& request) const {
    auto given = query_value(target_of(request), "token");
    return given && same_secret(*given, token);
  }

  // An image address the page was given: its path signed with the token.
  bool signed_image(const Request& request) const {
    std::string_view target = target_of(request);
    auto given = query_value(target, "sig");
    std::string expected = local_image_signature(target, token);
    return given && !expected.empty() && same_secret(*given, expected);
  }

  bool own_host(std::string_view value, std::string_view prefix) const {
    std::string port_text = ":" + std::to_string(port);
    return value == std::string(prefix) + "127.0.0.1" + port_text ||
           value == std::string(prefix) + "localhost" + port_text;
  }

  // Besides the token, the page's own Origin and Host: a page of another
  // origin or a rebound host name never reaches the socket.
  bool may_open_socket(const Request& request) const {
    std::string_view target = target_of(request);
    return target.substr(0, target.find('?')) == "/ws" && has_token(request) &&
           own_host(header(request, http::field::host), "") &&
           own_host(header(request, http::field::origin), "http://");
  }

  Response answer(const Request& request) const {
    std::string_view target(request.target().data(), request.target().size());
    std::string_view path = target.substr(0, target.find_first_of("?#"));
    bool get = request.method() == http::verb::get || request.method() == http::verb::head;
    if (path == "/") {
      if (!has_token(request)) return forbidden(request);
      if (!get) return reply(request, http::status::method_not_allowed, "", "");
      Response response = reply(request, http::status::ok, "text/html; charset=utf-8", page);
      response.set(http::field::cache_control, "no-store");
      response.set("Referrer-Policy", "no-referrer");
      return response;
    }
    if (is_image_request(request) ? !signed_image(request) : !has_token(request))
      return forbidden(request);
    if (get && path.starts_with("/localimg")) {
      Response response{http::status::not_found, request.version()};
      response.keep_alive(request.keep_alive());
      response.prepare_payload();
      return response;
    }
    return reply(request, http::status::not_found, "text/plain; charset=utf-8", "Not found\n");
  }

  // A local image, streamed from its file rather than read into memory first.
  // The browser asks again each time it shows one (a re-run rewrites files
  // under the same names), and is told "not modified" while the file is.
  std::optional<FileResponse> image_answer(const Request& request,
                                           std::optional<Response>& unchanged) const {
    std::string_view target = target_of(request);
    if (request.method() != http::verb::get || !is_image_request(request) || !signed_image(request))
      return std::nullopt;
    LocalImageFile image = open_local_image(target);
    if (image.status != 200) return std::nullopt;
    if (header(request, http::field::if_none_match) == image.etag) {
      unchanged = reply(request, http::status::not_modified, "", "");
      unchanged->set(http::field::etag, image.etag);
      unchanged->set(http::field::cache_control, "no-cache");
      return std::nullopt;
    }
    FileResponse response{http::status::ok, request.version()};
    response.set(http::field::content_type, image.content_type);
    response.set(http::field::etag, image.etag);
    response.set(http::field::cache_control, "no-cache");
    response.keep_alive(request.keep_alive());
    beast::file_posix file;
    file.native_handle(std::exchange(image.fd, -1));
    beast::error_code ec;
    response.body().reset(std::move(file), ec);
    if (ec) return std::nullopt;
    response.prepare_payload();
    return response;
  }

  void start_waiting(const std::shared_ptr<Connection>& connection);
  void stop_waiting(Connection& connection);
  bool close_longest_waiting(Clock::duration min_wait, Clock::time_point* ready = nullptr);

  // These three run on the UI thread, where the page's socket is served.
  uint64_t attach(const std::shared_ptr<WsSession>& session);
  void message(uint64_t gen, std::string text);
  void detach(uint64_t gen);
  void sent(uint64_t gen);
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

  void close(websocket::close_reason reason = websocket::close_code::going_away) {
    net::post(ws_.get_executor(), [self = shared_from_this(), reason] {
      if (self->closing_) return;
      self->closing_ = true;
      self->ws_.async_close(reason, [self](beast::error_code) {});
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
                      // A write goes out in pieces of 64 KiB, each after the
                      // handler that runs before it: the page handler learns
                      // when a long patch has left, and puts work off till then.
                      if (!self->queue_.empty())
                        self->write();
                      else
                        self->state_->sent(self->generation_);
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
  std::optional<Response> unchanged;
  if (std::optional<FileResponse> image = state.image_answer(request, unchanged)) {
    co_await http::async_write(stream, *image, net::redirect_error(net::use_awaitable, ec));
    co_return image->keep_alive();
  }
  Response response = unchanged ? std::move(*unchanged) : state.answer(request);
  co_await http::async_write(stream, response, net::redirect_error(net::use_awaitable, ec));
  co_return response.keep_alive();
}

net::awaitable<void> http_session(std::shared_ptr<Connection> connection,
                                  std::shared_ptr<Server::State> state, ConnectionSlot slot) {
  beast::tcp_stream& stream = connection->stream;
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    // Idle connections cost a descriptor each: one that sends nothing goes.
    stream.expires_after(state->limits.request_timeout);
    http::request_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    state->start_waiting(connection);
    co_await http::async_read(stream, buffer, parser, net::redirect_error(net::use_awaitable, ec));
    state->stop_waiting(*connection);
    if (ec) break;
    Request request = parser.release();
    if (websocket::is_upgrade(request)) {
      if (state->may_open_socket(request)) {
        stream.expires_never();
        connection->handed_on = true;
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

net::awaitable<void> pause(net::io_context& io, Clock::duration time) {
  net::steady_timer timer(io, time);
  beast::error_code ec;
  co_await timer.async_wait(net::redirect_error(net::use_awaitable, ec));
}

net::awaitable<void> accept_loop(std::shared_ptr<Server::State> state) {
  using std::chrono::milliseconds;
  // How often a full server looks again for room when nothing can go yet.
  constexpr Clock::duration kFullRecheck = milliseconds(20);
  milliseconds backoff{0};
  for (;;) {
    // At the limit, a new connection gets the place of the one that has waited
    // longest for a request. Until one has waited the grace time, new ones stay
    // in the listen queue: a peer that reconnects at once cannot churn the server.
    if (state->connections.load() >= state->max_connections) {
      Clock::time_point ready = Clock::now() + kFullRecheck;
      if (!state->close_longest_waiting(state->limits.eviction_grace, &ready)) {
        co_await pause(state->net_io,
                       std::min<Clock::duration>(ready - Clock::now(), kFullRecheck));
        if (!state->acceptor.is_open()) co_return;
        continue;
      }
    }
    beast::error_code ec;
    tcp::socket socket = co_await state->acceptor.async_accept(
        net::make_strand(state->net_io), net::redirect_error(net::use_awaitable, ec));
    if (ec == net::error::operation_aborted || !state->acceptor.is_open()) co_return;
    if (ec == net::error::no_descriptors && state->close_longest_waiting(Clock::duration::zero())) {
      // Out of descriptors with a silent connection to spare: its descriptor
      // is free a moment later.
      co_await pause(state->net_io, milliseconds(1));
      continue;
    }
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
    // The page waits for every patch: Nagle's algorithm would hold a patch's
    // last segment until the browser's delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), ec);
    auto executor = socket.get_executor();
    auto connection = std::make_shared<Connection>(beast::tcp_stream(std::move(socket)), executor);
    net::co_spawn(executor, http_session(std::move(connection), state, ConnectionSlot(state)),
                  net::detached);
  }
}

// How many connections the descriptors allow: half of those still free when
// the server starts, the rest kept for images being sent, files and tools.
size_t descriptor_room() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  size_t open = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++open;
  size_t total = static_cast<size_t>(limit.rlim_cur);
  return total > open ? (total - open) / 2 : 0;
}

}  // namespace

void Server::State::start_waiting(const std::shared_ptr<Connection>& connection) {
  std::lock_guard lock(waiting_mutex);
  connection->waiting_since = Clock::now();
  connection->place = waiting.insert(waiting.end(), connection);
  connection->waiting = true;
}

void Server::State::stop_waiting(Connection& connection) {
  std::lock_guard lock(waiting_mutex);
  if (!connection.waiting) return;
  waiting.erase(connection.place);
  connection.waiting = false;
}

// Closes the connection that has waited longest for a request, if it has
// waited min_wait; otherwise tells when it will have (ready).
bool Server::State::close_longest_waiting(Clock::duration min_wait, Clock::time_point* ready) {
  std::shared_ptr<Connection> longest;
  {
    std::lock_guard lock(waiting_mutex);
    if (waiting.empty()) return false;
    Clock::time_point due = waiting.front()->waiting_since + min_wait;
    if (Clock::now() < due) {
      if (ready) *ready = due;
      return false;
    }
    longest = std::move(waiting.front());
    waiting.pop_front();
    longest->waiting = false;
  }
  net::post(longest->executor, [longest] {
    if (!longest->handed_on) longest->stream.close();
  });
  return true;
}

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
  if (old)
    old->close(
        websocket::close_reason(static_cast<websocket::close_code>(kTakenOver), "taken over"));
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

void Server::State::sent(uint64_t gen) {
  if (gen != 0 && ui_current == gen) handler.page_sent();
}

Server::Server(std::shared_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() {
  stop();
}

bq::Result<std::unique_ptr<Server>> Server::start(net::io_context& net_io, net::io_context& ui_io,
                                                  PageHandler& handler, uint16_t port,
                                                  std::string page, ServerLimits limits) {
  const std::string& token = page_token();
  if (token.empty()) return bq::fail("Could not make the page's token: no random bytes");
  auto state = std::make_shared<State>(net_io, ui_io, handler, token, std::move(page), limits);
  state->max_connections = std::clamp<size_t>(
      descriptor_room(), std::min<size_t>(4, limits.max_connections), limits.max_connections);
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
