#include "ui/host.hpp"

#include <fmt/core.h>
#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <csignal>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "core/links.hpp"
#include "platform/dialogs.hpp"
#include "platform/open.hpp"
#include "ui/page_dialogs.hpp"
#include "ui/page_handler.hpp"
#include "ui/page_head.hpp"
#include "ui/server.hpp"
#include "ui/window.hpp"

namespace bq::ui {

namespace net = boost::asio;

namespace {

// What the server talks to: the mounted tree, once its first render is done.
// The server calls it on the UI thread only, where the mount was queued before
// the server started, so the tree is there by the time any call comes (and gone
// only once the server has stopped).
class TreeHandler final : public PageHandler {
 public:
  void page_connected(std::function<void(std::string)> send) override {
    if (tree) tree->page_connected(std::move(send));
  }
  void page_message(std::string text) override {
    if (tree) tree->page_message(std::move(text));
  }
  void page_disconnected() override {
    if (tree) tree->page_disconnected();
  }
  void page_sent() override {
    if (tree) tree->page_sent();
  }

  std::unique_ptr<PageHandler> tree;
};

std::string page_html() {
  std::string html = "<!DOCTYPE html><html><head>";
  html += page_head();
  html += "</head><body><script>";
  html += page_runtime_script();
  html += "</script></body></html>";
  return html;
}

void open_link(std::string url) {
  if (!core::is_openable_link(url)) {
    spdlog::warn("not opening {}: only https addresses open in the browser", url);
    return;
  }
  if (auto opened = platform::open_url(url); !opened)
    spdlog::error("could not open {}: {}", url, opened.error().message);
}

}  // namespace

int run_host(std::function<Element()> root, const HostOptions& options) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Headless, the main thread waits for these; blocked before any thread
  // starts, so every thread inherits the mask and none is interrupted.
  if (options.headless) pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Declared first so that it goes last: handlers still queued on the UI
  // context hold the server's state, whose listener belongs to net_io.
  net::io_context net_io;
  net::io_context ui_io(1);

  // Headless, a dialog is answered in the page, or by the test's script; the
  // window wires its own (GTK's) once its module is loaded.
  std::optional<PageDialogs> page_dialogs;
  if (options.headless && options.dialog_script) {
    platform::use_scripted_dialogs(*options.dialog_script);
  } else if (options.headless) {
    page_dialogs.emplace(ui_io);
    platform::use_page_dialogs([dialogs = *page_dialogs](const platform::DialogRequest& request,
                                                         platform::DialogDone done) {
      dialogs.open(request, std::move(done));
    });
    root = [root = std::move(root), dialogs = *page_dialogs] {
      return fragment(root(), dialogs.layer());
    };
  } else {
    platform::use_cancelling_dialogs();
  }

  auto ui_work = net::make_work_guard(ui_io);
  std::thread ui_thread([&] { ui_io.run(); });
  // The first render (the settings, the desktop's theme) runs while the server
  // starts and the address goes out; the page is answered once it is done.
  TreeHandler handler;
  net::post(ui_io, [&] {
    set_link_opener(open_link);
    handler.tree = mount_root(ui_io, std::move(root));
  });

  auto net_work = net::make_work_guard(net_io);
  auto server = Server::start(net_io, ui_io, handler, options.port, page_html());
  int code = 0;
  std::vector<std::thread> net_threads;
  if (!server) {
    fmt::print(stderr, "{}\n", server.error().message);
    code = 1;
  } else {
    unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < count; ++i) net_threads.emplace_back([&] { net_io.run(); });

    if (options.headless) {
      std::string url = (*server)->page_url();
      std::fputs((url + "\n").c_str(), stdout);
      std::fflush(stdout);
      int received = 0;
      sigwait(&stop_signals, &received);
    } else {
      code = run_window((*server)->page_url());
    }
    (*server)->stop();
  }

  net_work.reset();
  net_io.stop();
  for (auto& thread : net_threads) thread.join();
  // The tree is disposed where it lives. The net context is stopped but still
  // there, so a message sent meanwhile is dropped rather than sent into nothing.
  net::post(ui_io, [&] {
    if (page_dialogs) page_dialogs->close_all();
    handler.tree.reset();
    ui_work.reset();
    ui_io.stop();
  });
  ui_thread.join();
  if (page_dialogs) platform::use_cancelling_dialogs();
  return code;
}

}  // namespace bq::ui
