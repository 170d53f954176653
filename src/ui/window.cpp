#include "ui/window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <csignal>

#include "ui/icon.hpp"

namespace bq::ui {

namespace {

// The origin of the page ("http://127.0.0.1:PORT/"); the web view never leaves it.
std::string page_origin(const std::string& url) {
  size_t scheme = url.find("://");
  size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return path == std::string::npos ? url + "/" : url.substr(0, path + 1);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const std::string& origin = *static_cast<const std::string*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Links leave through the page runtime and the system browser; the window
  // itself only ever shows the program's page.
  if (uri == nullptr || std::string_view(uri).rfind(origin, 0) != 0) {
    spdlog::debug("refused navigation to {}", uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return TRUE;
}

gboolean quit_from_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void set_icon(GtkWindow* window) {
  auto image = draw_window_icon();
  GBytes* bytes = g_bytes_new(image.data(), image.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize,
                                                kIconSize, kIconSize * 4);
  g_bytes_unref(bytes);
  if (pixbuf == nullptr) return;  // no icon then, and nothing to report
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace

int run_window(const std::string& url) {
  if (!gtk_init_check(nullptr, nullptr)) {
    spdlog::error("no display for the window (start with --headless instead)");
    return 1;
  }
  static std::string origin;
  origin = page_origin(url);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Brightquay");
  gtk_window_set_default_size(GTK_WINDOW(window), 1020, 860);
  set_icon(GTK_WINDOW(window));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // An ephemeral context keeps cookies (the page's token) in memory only.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(context);
  webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &origin);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);

  g_unix_signal_add(SIGTERM, quit_from_signal, nullptr);
  g_unix_signal_add(SIGINT, quit_from_signal, nullptr);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}

void quit_window() {
  g_idle_add(quit_from_signal, nullptr);
}

}  // namespace bq::ui
