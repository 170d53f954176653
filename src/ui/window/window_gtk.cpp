// The window module: the GTK 3 window with its WebKitGTK view, and GTK's file
// choosers. Only this module links GTK; the program loads it to show a window.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialogs.hpp"
#include "ui/window_module.hpp"

namespace bq::ui {

namespace {

// The origin of the page ("http://127.0.0.1:PORT/"); the web view never leaves it.
std::string page_origin(const std::string& url) {
  // The search starts after "://", so the slash found is the one ending the host and port. That
  // slash stays in the result because on_decide_policy compares by prefix: without it, an origin
  // on port 80 would also match one on port 8080.
  size_t scheme = url.find("://");
  size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return path == std::string::npos ? url + "/" : url.substr(0, path + 1);
}

// Returning TRUE tells WebKit the decision has been made here; FALSE leaves it to WebKit's default
// handling. Requests for a new window are refused whatever their target. data points to the origin
// string, which has to outlive the view.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const std::string& origin = *static_cast<const std::string*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decisions, such as those about a response, keep the default.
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

// TRUE suppresses WebKit's context menu.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return TRUE;
}

// Used both for the Unix signals and for quit_window. GLib calls it from the main loop, not inside
// a signal handler, so calling GTK here is allowed. The source is removed after one run.
gboolean quit_from_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// Expects tightly packed RGBA, 4 bytes a pixel: a size of 64 needs 64 * 64 * 4 = 16384 bytes, in
// rows of 256. Any other length leaves the window without an icon, since the pixbuf would
// otherwise read past the data.
void set_icon(GtkWindow* window, const std::vector<uint8_t>& image, int size) {
  if (size <= 0 || image.size() != static_cast<size_t>(size) * size * 4) return;
  GBytes* bytes = g_bytes_new(image.data(), image.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
  // The pixbuf holds its own reference to the bytes, as the window later does to the pixbuf, so
  // both local references are dropped.
  g_bytes_unref(bytes);
  if (pixbuf == nullptr) return;  // no icon then, and nothing to report
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

using platform::DialogDone;
using platform::DialogRequest;

// Carries one request through GLib's untyped pointers: show_dialog allocates it, open_gtk_dialog
// borrows it, and on_response takes ownership and frees it.
struct GtkDialogJob {
  DialogRequest request;
  DialogDone done;
};

// Runs on the GTK thread once the user has answered. Any response other than accept reports an
// empty list, so done is called for a cancelled dialog too.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<GtkDialogJob> job(static_cast<GtkDialogJob*>(data));
  std::vector<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = names; item != nullptr; item = item->next) {
      chosen.emplace_back(static_cast<const char*>(item->data));
      // The caller owns both the names and the list; g_slist_free releases only the list's nodes.
      g_free(item->data);
    }
    g_slist_free(names);
  }
  // Drops the reference from gtk_file_chooser_native_new; no parent window owns this dialog.
  g_object_unref(dialog);
  if (job->done) job->done(std::move(chosen));
}

// Builds the chooser for one request and returns without waiting; the answer comes through
// on_response. The reference to job->request stays valid meanwhile, because the job lives until
// then.
gboolean open_gtk_dialog(gpointer data) {
  auto* job = static_cast<GtkDialogJob*>(data);
  const auto& request = job->request;
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "_Open";
  if (request.kind == DialogRequest::Kind::pick_folder) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    accept = "_Select";
  } else if (request.kind == DialogRequest::Kind::save_file) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    accept = "_Save";
  }
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.title.c_str(), nullptr, action, accept, "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.kind == DialogRequest::Kind::open_files);
  if (request.kind == DialogRequest::Kind::save_file) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.suggested_name.empty())
      gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  }
  if (!request.start_dir.empty())
    gtk_file_chooser_set_current_folder(chooser, request.start_dir.c_str());
  for (const auto& filter : request.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      // Patterns match case-sensitively; the upper-case twin catches "PHOTO.JPG".
      std::string lower = "*." + extension, upper = lower;
      for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
      gtk_file_filter_add_pattern(gtk_filter, lower.c_str());
      // An extension without letters, such as "001", has no distinct twin and is added once.
      if (upper != lower) gtk_file_filter_add_pattern(gtk_filter, upper.c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

// The request is copied into the job, as the caller's reference may be gone by the time the idle
// source runs. The call returns before the dialog appears.
void show_dialog(const DialogRequest& request, DialogDone done) {
  // GTK may only be touched on its own thread, the one running the default main
  // context; an idle source always runs there, never on the caller's thread.
  g_idle_add(open_gtk_dialog, new GtkDialogJob{request, std::move(done)});
}

int run_window(const WindowStart& start) {
  const std::string& url = start.url;
  // Unlike gtk_init, which ends the process when no display can be opened, this reports the
  // failure so that an exit code can be returned.
  if (!gtk_init_check(nullptr, nullptr)) {
    spdlog::error("no display for the window (start with --headless instead)");
    return 1;
  }
  // Static because the policy handler keeps a pointer to it for as long as the view lives.
  static std::string origin;
  origin = page_origin(url);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Brightquay");
  gtk_window_set_default_size(GTK_WINDOW(window), 1020, 860);
  set_icon(GTK_WINDOW(window), start.icon_rgba, start.icon_size);
  // Closing the window destroys it, which ends gtk_main below.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // An ephemeral context keeps nothing of the page (its address holds the token) on disk.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(context);
  webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  // The view keeps its own reference to the context.
  g_object_unref(context);
  // Connected before the load below, so the first navigation passes through the handler as well;
  // it is allowed because the origin was cut from the same url.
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

// g_idle_add may be called from any thread, and the callback then runs on the loop's thread, where
// gtk_main_quit belongs.
void quit_window() {
  g_idle_add(quit_from_signal, nullptr);
}

}  // namespace

}  // namespace bq::ui

// C linkage keeps the name unmangled and default visibility exports it, so the loader can look it
// up as "bq_window_module". The table is static, so the returned pointer stays valid after the
// call.
extern "C" __attribute__((visibility("default"))) const bq::ui::WindowModule* bq_window_module() {
  static const bq::ui::WindowModule module{bq::ui::kWindowModuleVersion, bq::ui::run_window,
                                           bq::ui::quit_window, bq::ui::show_dialog};
  return &module;
}
