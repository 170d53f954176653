// The page the click benchmark drives: a list of rows of which one or all
// change with one click, and a loopback WebSocket echo for the baseline.
//   ui_bench --headless [--rows N] [--change one|all]
// prints "echo PORT" (the echo server) and then the page's address.
#include <fmt/core.h>
#include <netinet/in.h>

#include <utility>  // before Asio with Boost 1.74

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ui/host.hpp"
#include "ui/ui.hpp"

namespace ui = bq::ui;
namespace h = bq::ui::html;
namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {

int g_rows = 500;
bool g_change_all = true;

ui::Element bench_page(ui::Cx& cx) {
  auto round = ui::use_signal(cx, 0);
  int now = round.get();
  std::vector<int> rows(g_rows);
  for (int i = 0; i < g_rows; ++i) rows[i] = i;
  return h::div(h::button(h::id("bump"), h::on_click([=] { round.set(round.peek() + 1); }), "Bump"),
                h::ul(h::id("rows"), ui::each(rows, [&](int i) {
                        bool changes = g_change_all || i == g_rows - 1;
                        return h::li(h::key(std::to_string(i)), h::cls("row"),
                                     h::cls_if("odd", i % 2 == 1),
                                     fmt::format("row {} · {}", i, changes ? now : 0));
                      })));
}

// Echoes every message back, one connection at a time, as fast as it can.
void serve_echo(tcp::acceptor acceptor) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(acceptor.get_executor());
    acceptor.accept(socket, ec);
    if (ec) return;
    socket.set_option(tcp::no_delay(true), ec);
    std::thread([socket = std::move(socket)]() mutable {
      websocket::stream<tcp::socket> ws(std::move(socket));
      boost::system::error_code ec;
      ws.accept(ec);
      boost::beast::flat_buffer buffer;
      while (!ec) {
        ws.read(buffer, ec);
        if (ec) break;
        ws.text(ws.got_text());
        ws.write(buffer.data(), ec);
        buffer.consume(buffer.size());
      }
    }).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--rows" && i + 1 < argc) {
      g_rows = std::atoi(argv[++i]);
    } else if (arg == "--change" && i + 1 < argc) {
      g_change_all = std::string_view(argv[++i]) != "one";
    } else {
      rest.push_back(argv[i]);
    }
  }
  auto options = ui::parse_host_args(static_cast<int>(rest.size()), rest.data());
  if (!options) {
    fmt::print(stderr, "{}\n", options.error().message);
    return 2;
  }
  net::io_context echo_io;
  tcp::acceptor acceptor(echo_io, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
  std::printf("echo %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  std::thread(serve_echo, std::move(acceptor)).detach();
  return ui::run_host([] { return ui::component(bench_page); }, *options);
}
