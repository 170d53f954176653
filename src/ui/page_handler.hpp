#pragma once
// The seam between the reactive runtime and the loopback server that carries
// the page's WebSocket. The server calls these on the UI thread only.
#include <utility>  // before Asio with Boost 1.74

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace bq::ui {

class Element;

class PageHandler {
 public:
  virtual ~PageHandler() = default;
  // A page connected. send delivers one text message to it and may only be
  // called on the UI thread. A new page replaces the one before; the handler
  // answers by sending it the whole current tree.
  virtual void page_connected(std::function<void(std::string)> send) = 0;
  // One text message from the page (events, link clicks).
  virtual void page_message(std::string text) = 0;
  virtual void page_disconnected() = 0;
  // Everything sent to the page so far has left the program (it is with the
  // kernel). A server that reports this lets the handler put off work until
  // its patch is on its way.
  virtual void page_sent() {}
};

// Mounts the root component on the UI thread's io_context. Everything the tree
// does (renders, effects, tasks) runs on the thread that runs ui_io.
std::unique_ptr<PageHandler> mount_root(boost::asio::io_context& ui_io,
                                        std::function<Element()> root);

// Called (on the UI thread) with each external link the page asks to open.
void set_link_opener(std::function<void(std::string url)> opener);

// The page's own JavaScript, embedded in the binary. The server places it at
// the end of the page's body; it connects a WebSocket to "/ws" on the page's
// own origin, with the token it finds in the page's own address.
std::string_view page_runtime_script();

}  // namespace bq::ui
