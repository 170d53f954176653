#pragma once
// Native file dialogs. In the window they are GTK's file choosers, opened on the
// GTK thread; headless they are answered in the page (or, for tests, from a
// script). The callback may run on any thread; an empty result means "cancelled".
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bq::platform {

struct FileFilter {
  std::string name;                     // "Images"
  std::vector<std::string> extensions;  // {"png", "jpg"}
};

struct DialogRequest {
  enum class Kind { open_file, open_files, pick_folder, save_file };
  Kind kind = Kind::open_file;
  std::string title;
  std::vector<FileFilter> filters;
  std::filesystem::path start_dir;  // empty: the dialog's own default
  std::string suggested_name;       // save_file only
};

using DialogDone = std::function<void(std::vector<std::filesystem::path>)>;

void show_dialog(const DialogRequest& request, DialogDone done);

// The same, waited for: blocks the calling (pool) thread until the answer, so
// never call it on the thread that runs the dialogs.
std::vector<std::filesystem::path> wait_for_dialog(const DialogRequest& request);

// Start-up wiring (the host): the window mode uses the window's own (GTK's, from
// the window module, which alone links GTK); headless mode answers in the page,
// or from the script file when there is one (one line per dialog, read when the
// dialog opens: a path, paths separated by a tab, or an empty line for
// cancelled). Until one of them is wired, every dialog is cancelled.
using NativeDialogs = void (*)(const DialogRequest& request, DialogDone done);
using PageDialogs = std::function<void(const DialogRequest& request, DialogDone done)>;
void use_native_dialogs(NativeDialogs open);
void use_page_dialogs(PageDialogs open);
void use_scripted_dialogs(std::filesystem::path script_file);
void use_cancelling_dialogs();

}  // namespace bq::platform
