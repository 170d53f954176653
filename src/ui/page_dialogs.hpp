#pragma once
// The file dialogs of a headless run, answered in the page: a modal of the page
// with a path field, the entries of one folder, the dialog's filters, "Cancel"
// and the confirm button. The modal is part of the rendered tree, so only the
// page's own connection ever sees a listing, only while its dialog is open, and
// only the entries that dialog asks for. Its answer reaches the caller's
// callback exactly as a native dialog's would.
#include <utility>  // before Asio with Boost 1.74

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/dialogs.hpp"
#include "ui/element.hpp"

namespace bq::ui {

struct DialogEntry {
  std::string name;  // as the page shows it (invalid UTF-8 replaced)
  std::filesystem::path path;
  bool folder = false;
  bool operator==(const DialogEntry&) const = default;
};

struct DialogListing {
  std::vector<DialogEntry> entries;  // folders first, then files, each by name
  std::size_t not_shown = 0;         // entries past the limit
};

// The entries of folder that the dialog offers: no hidden ones; folders only for
// a folder chooser; otherwise folders and the regular files that the chosen
// filter (an index into request.filters) lets through, every file when the
// dialog has no filters. At most limit entries; the rest are counted.
bq::Result<DialogListing> list_dialog_folder(const std::filesystem::path& folder,
                                             const platform::DialogRequest& request,
                                             std::size_t filter, std::size_t limit = 1000);

// Whether the file's extension is one of the filter's, in any case.
bool matches_filter(const std::filesystem::path& file, const platform::FileFilter& filter);

// What a path typed or pasted into the dialog's field comes to, taken relative
// to the folder on show ("~/" is the home folder): a folder to show instead, or
// the dialog's answer, or an error that says why the path cannot be the answer.
struct DialogOutcome {
  std::optional<std::filesystem::path> show_folder;
  std::filesystem::path answer;
  bool replaces = false;  // a save over an existing file
};
bq::Result<DialogOutcome> judge_dialog_path(const platform::DialogRequest& request,
                                            const std::filesystem::path& folder,
                                            std::string_view typed);

// The host's in-page dialogs, a handle: copies share one queue. open may be
// called on any thread; the rest on the UI thread, and ui_io must outlive every
// call of open before close_all.
class PageDialogs {
 public:
  explicit PageDialogs(boost::asio::io_context& ui_io);

  // Queues the dialog; the page shows one at a time, oldest first.
  void open(const platform::DialogRequest& request, platform::DialogDone done) const;
  // Answers every queued dialog, and every later one at once, as cancelled: the
  // host is ending.
  void close_all() const;
  // The modal of the oldest open dialog, or nothing; placed once in the tree.
  Element layer() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace bq::ui
