// The baseline of the window benchmark: a blank GTK 3 window with a WebKitGTK
// view, the same size as the program's, showing only the page ground.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>

namespace {

gboolean quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Blank");
  gtk_window_set_default_size(GTK_WINDOW(window), 1020, 860);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_unix_signal_add(SIGTERM, quit, nullptr);
  webkit_web_view_load_html(
      WEBKIT_WEB_VIEW(view),
      "<!DOCTYPE html><html><body style=\"background:#f6f8fc\"></body></html>",
      "http://127.0.0.1/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
