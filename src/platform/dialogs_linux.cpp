#include "platform/dialogs.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <mutex>
#include <optional>

#include "core/atomic_file.hpp"

namespace bq::platform {
namespace {

enum class Mode { cancelling, scripted, gtk };

struct Wiring {
  std::mutex mutex;
  Mode mode = Mode::cancelling;
  std::filesystem::path script;
  std::size_t lines_used = 0;
};

Wiring& wiring() {
  static Wiring instance;
  return instance;
}

// The script's lines; a last line without its line feed counts too, so a
// test that appends "path" without one is still heard.
std::vector<std::string> script_lines(const std::filesystem::path& script) {
  std::string text = core::read_file(script).value_or("");
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::vector<std::filesystem::path> scripted_answer(Wiring& w) {
  auto lines = script_lines(w.script);
  if (w.lines_used >= lines.size()) return {};
  const std::string& line = lines[w.lines_used++];
  std::vector<std::filesystem::path> paths;
  std::size_t start = 0;
  while (start <= line.size() && !line.empty()) {
    auto end = line.find('\t', start);
    if (end == std::string::npos) end = line.size();
    if (end > start) paths.emplace_back(line.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

struct GtkDialogJob {
  DialogRequest request;
  DialogDone done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<GtkDialogJob> job(static_cast<GtkDialogJob*>(data));
  std::vector<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = names; item != nullptr; item = item->next) {
      chosen.emplace_back(static_cast<const char*>(item->data));
      g_free(item->data);
    }
    g_slist_free(names);
  }
  g_object_unref(dialog);
  if (job->done) job->done(std::move(chosen));
}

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
      if (upper != lower) gtk_file_filter_add_pattern(gtk_filter, upper.c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace

void show_dialog(const DialogRequest& request, DialogDone done) {
  auto& w = wiring();
  std::unique_lock lock(w.mutex);
  switch (w.mode) {
    case Mode::cancelling:
      lock.unlock();
      if (done) done({});
      return;
    case Mode::scripted: {
      auto answer = scripted_answer(w);
      lock.unlock();
      if (done) done(std::move(answer));
      return;
    }
    case Mode::gtk:
      lock.unlock();
      // GTK may only be touched on its own thread, the one running the default main
      // context; an idle source always runs there, never on the caller's thread.
      g_idle_add(open_gtk_dialog, new GtkDialogJob{request, std::move(done)});
      return;
  }
}

void use_gtk_dialogs() {
  auto& w = wiring();
  std::lock_guard lock(w.mutex);
  w.mode = Mode::gtk;
}

void use_scripted_dialogs(std::filesystem::path script_file) {
  auto& w = wiring();
  std::lock_guard lock(w.mutex);
  w.mode = Mode::scripted;
  w.script = std::move(script_file);
  w.lines_used = 0;
}

void use_cancelling_dialogs() {
  auto& w = wiring();
  std::lock_guard lock(w.mutex);
  w.mode = Mode::cancelling;
}

}  // namespace bq::platform
