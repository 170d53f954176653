// The page the click benchmark drives: a list of rows of which one or all
// change with one click, and two loopback WebSocket baselines.
//   ui_bench --headless [--rows N] [--change one|all]
// prints "echo PORT" (sends every message back), "reply PORT" (answers every
// message with the one it was first given: our event up, our patch down) and
// then the page's address.
//   ui_bench --in-process [--rows N] [--change one|all]
// clicks without a page or a socket and prints the median time from the event
// to the patch handed to the socket, clicks back to back and clicks 10 ms
// apart (as a person's are): what the render costs once its tree has left the
// processor's caches.
#include <fmt/core.h>
#include <netinet/in.h>

#include <utility>  // before Asio with Boost 1.74

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ui/host.hpp"
#include "ui/page_handler.hpp"
#include "ui/ui.hpp"

namespace ui = bq::ui;
namespace h = bq::ui::html;
namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {

int g_rows = 500;
bool g_change_all = true;

// A row is a component of its inputs, as a list of the program's is: a click
// that changes one row renders that row only.
struct RowProps {
  int index = 0;
  int round = 0;
  bool operator==(const RowProps&) const = default;
};

ui::Element bench_row(ui::Cx&, const RowProps& row) {
  return h::li(h::cls("row"), h::cls_if("odd", row.index % 2 == 1),
               fmt::format("row {} · {}", row.index, row.round));
}

ui::Element bench_page(ui::Cx& cx) {
  auto round = ui::use_signal(cx, 0);
  int now = round.get();
  std::vector<int> rows(g_rows);
  for (int i = 0; i < g_rows; ++i) rows[i] = i;
  return h::div(
      h::button(h::id("bump"), h::on_click([=] { round.set(round.peek() + 1); }), "Bump"),
      h::ul(
          h::id("rows"), ui::each(rows, [&](int i) {
            bool changes = g_change_all || i == g_rows - 1;
            return ui::component(bench_row, RowProps{i, changes ? now : 0}).key(std::to_string(i));
          })));
}

// Echoes every message back (or, as a reply server, answers each with the
// first message of its connection), as fast as it can.
void serve_echo(tcp::acceptor acceptor, bool reply) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(acceptor.get_executor());
    acceptor.accept(socket, ec);
    if (ec) return;
    socket.set_option(tcp::no_delay(true), ec);
    std::thread([socket = std::move(socket), reply]() mutable {
      websocket::stream<tcp::socket> ws(std::move(socket));
      boost::system::error_code ec;
      ws.accept(ec);
      boost::beast::flat_buffer buffer;
      std::string answer;
      bool given = false;
      while (!ec) {
        ws.read(buffer, ec);
        if (ec) break;
        if (reply && !given) {
          answer = boost::beast::buffers_to_string(buffer.data());
          given = true;
          buffer.consume(buffer.size());
          continue;
        }
        ws.text(ws.got_text());
        if (reply)
          ws.write(net::buffer(answer), ec);
        else
          ws.write(buffer.data(), ec);
        buffer.consume(buffer.size());
      }
    }).detach();
  }
}

// The median ms from the click's message to the patch, over rounds clicks
// each pause apart.
double in_process_clicks(int rounds, std::chrono::milliseconds pause) {
  using Clock = std::chrono::steady_clock;
  net::io_context io;
  auto mount = ui::mount_root(io, [] { return ui::component(bench_page); });
  Clock::time_point sent_at;
  int patches = 0;
  mount->page_connected([&](std::string) {
    sent_at = Clock::now();
    ++patches;
  });
  mount->page_sent();
  // The button is the first node the page shows after its div.
  const std::string click = R"({"seq":1,"id":2,"event":"click"})";
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    std::this_thread::sleep_for(pause);
    auto start = Clock::now();
    mount->page_message(click);
    io.poll();
    io.restart();
    if (patches != round + 2) {
      std::fprintf(stderr, "click %d sent no patch\n", round + 1);
      std::exit(1);
    }
    times.push_back(std::chrono::duration<double, std::milli>(sent_at - start).count());
    mount->page_sent();  // what the render replaced goes, as once a patch has left
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  bool in_process = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--rows" && i + 1 < argc) {
      g_rows = std::atoi(argv[++i]);
    } else if (arg == "--in-process") {
      in_process = true;
    } else if (arg == "--change" && i + 1 < argc) {
      g_change_all = std::string_view(argv[++i]) != "one";
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (in_process) {
    int rounds = g_rows > 1000 ? 50 : 400;
    double warm = in_process_clicks(rounds, std::chrono::milliseconds(0));
    double paused = in_process_clicks(rounds / 4, std::chrono::milliseconds(10));
    std::printf("%d rows, %s changing: event to patch %.3f ms back to back, %.3f ms 10 ms apart (%.2fx)\n",
                g_rows, g_change_all ? "all" : "one", warm, paused, paused / warm);
    return 0;
  }
  auto options = ui::parse_host_args(static_cast<int>(rest.size()), rest.data());
  if (!options) {
    fmt::print(stderr, "{}\n", options.error().message);
    return 2;
  }
  net::io_context echo_io;
  for (const char* name : {"echo", "reply"}) {
    tcp::acceptor acceptor(echo_io, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
    std::printf("%s %u\n", name, static_cast<unsigned>(acceptor.local_endpoint().port()));
    std::thread(serve_echo, std::move(acceptor), std::string_view(name) == "reply").detach();
  }
  std::fflush(stdout);
  return ui::run_host([] { return ui::component(bench_page); }, *options);
}
