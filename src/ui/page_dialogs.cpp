/*
 * Draws file dialogs as a modal in the page and hands their answers back to the caller. A request
 * is posted to the UI thread and joins a shared queue; the layer component redraws when that queue
 * changes and shows the dialog at its front. The box keeps the folder, the path field and the
 * picks in signals, lists the folder through a memo, and judges the field's path when the user
 * confirms. Every answer goes through State::answer, which takes the front dialog off the queue
 * and runs its callback; an empty list of paths means cancelled.
 */
#include "ui/page_dialogs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <deque>
#include <system_error>

#include "core/text.hpp"
#include "platform/known_folders.hpp"
#include "ui/ui.hpp"

namespace bq::ui {

namespace fs = std::filesystem;
namespace h = html;
using platform::DialogRequest;

namespace {

// For display only: replacing invalid UTF-8 can change the name, so the result must not be turned
// back into a path.
std::string shown(const fs::path& path) {
  return core::lossy_utf8(path.string());
}

// A filter named "Images" with the extensions png and jpg reads "Images (.png, .jpg)"; one without
// extensions is just its name.
std::string filter_label(const platform::FileFilter& filter) {
  std::string extensions;
  for (const auto& extension : filter.extensions) {
    if (!extensions.empty()) extensions += ", ";
    extensions += "." + extension;
  }
  return extensions.empty() ? filter.name : fmt::format("{} ({})", filter.name, extensions);
}

// Passes a file that any one of the filters accepts, and every file when there are none, unlike
// the listing, which applies only the chosen filter.
bool matches_any(const fs::path& file, const std::vector<platform::FileFilter>& filters) {
  return filters.empty() || std::ranges::any_of(filters, [&](const platform::FileFilter& filter) {
           return matches_filter(file, filter);
         });
}

// "~" and "~/..." are the home folder; a relative path is taken from folder.
fs::path typed_path(std::string_view typed, const fs::path& folder) {
  fs::path path;
  if (typed == "~")
    path = platform::home_folder().value_or(folder);
  else if (typed.starts_with("~/"))
    path = platform::expand_home(typed);
  else
    path = fs::path(std::string(typed));
  if (path.is_relative()) path = folder / path;
  // The path is normalised as text, without asking the disk: "../c" typed in "/a/b" is joined to
  // "/a/b/../c" and becomes "/a/c". A ".." after a symbolic link therefore drops the link's name
  // and does not go to the parent of its target.
  path = path.lexically_normal();
  // "/a/b/" names the folder "/a/b"; the root stays "/".
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path())
    path = path.parent_path();
  return path;
}

std::string confirm_label(DialogRequest::Kind kind) {
  switch (kind) {
    case DialogRequest::Kind::pick_folder:
      return "Select";
    case DialogRequest::Kind::save_file:
      return "Save";
    default:
      return "Open";
  }
}

std::string default_title(DialogRequest::Kind kind) {
  switch (kind) {
    case DialogRequest::Kind::pick_folder:
      return "Choose a folder";
    case DialogRequest::Kind::save_file:
      return "Save file";
    case DialogRequest::Kind::open_files:
      return "Choose files";
    default:
      return "Choose a file";
  }
}

// The request's own start folder wins, then the home folder, then "/". The first two count only if
// they are folders right now; a check that fails with an error counts as "not a folder" and moves
// on to the next choice.
fs::path first_folder(const DialogRequest& request) {
  std::error_code ec;
  if (!request.start_dir.empty() && fs::is_directory(request.start_dir, ec))
    return request.start_dir;
  if (auto home = platform::home_folder(); home && fs::is_directory(*home, ec)) return *home;
  return "/";
}

}  // namespace

// Only the last extension counts, compared without its dot: "a.tar.gz" yields "gz", so a filter
// must list "gz", not "tar.gz" or ".gz".
bool matches_filter(const fs::path& file, const platform::FileFilter& filter) {
  std::string extension = file.extension().string();
  // Below two characters there is no extension at all, or just the dot of a name such as "notes.".
  if (extension.size() < 2) return false;
  extension = core::ascii_lower(std::string_view(extension).substr(1));
  return std::ranges::any_of(filter.extensions, [&](const std::string& wanted) {
    return core::ascii_lower(wanted) == extension;
  });
}

bq::Result<DialogListing> list_dialog_folder(const fs::path& folder, const DialogRequest& request,
                                             std::size_t filter, std::size_t limit) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return bq::fail(fmt::format("Cannot open \"{}\": {}.", shown(folder), ec.message()));
  const bool folders_only = request.kind == DialogRequest::Kind::pick_folder;
  // An index past the end means no filter, which also covers a request without filters and the
  // index 0.
  const platform::FileFilter* chosen =
      filter < request.filters.size() ? &request.filters[filter] : nullptr;
  std::vector<DialogEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    std::string name = path.filename().string();
    if (name.starts_with('.')) continue;
    // A separate error code for the entry: one whose type cannot be read, such as a dangling link,
    // is left out and does not make the whole listing fail.
    std::error_code kind_ec;
    bool is_folder = it->is_directory(kind_ec);  // a link to a folder is a folder
    if (!is_folder) {
      if (folders_only || !it->is_regular_file(kind_ec)) continue;
      if (chosen && !matches_filter(path, *chosen)) continue;
    }
    // The name is cleaned up for display, while the path keeps the original bytes, so the file can
    // still be opened.
    entries.push_back({core::lossy_utf8(name), path, is_folder});
  }
  // A failed step may leave the loop through the break or by turning the iterator into the end
  // one; checking here catches both, so a partial listing is never returned as a full one.
  if (ec)
    return bq::fail(fmt::format("Cannot read all of \"{}\": {}.", shown(folder), ec.message()));
  // Folders come first, then names regardless of case. The path settles ties such as "Readme" and
  // "README", which would otherwise have no fixed order.
  std::ranges::sort(entries, [](const DialogEntry& a, const DialogEntry& b) {
    if (a.folder != b.folder) return a.folder;
    auto left = core::to_lower(a.name), right = core::to_lower(b.name);
    return left != right ? left < right : a.path < b.path;
  });
  DialogListing listing;
  // Cut only after sorting, so the entries kept are the first ones in order: 1200 entries with a
  // limit of 1000 keep the first 1000 and report 200 as not shown.
  if (entries.size() > limit) {
    listing.not_shown = entries.size() - limit;
    entries.resize(limit);
  }
  listing.entries = std::move(entries);
  return listing;
}

// On success either show_folder is set, and the dialog moves there and stays open, or answer holds
// the final path. A folder is an answer only for the folder chooser; the other kinds treat it as a
// place to go.
bq::Result<DialogOutcome> judge_dialog_path(const DialogRequest& request, const fs::path& folder,
                                            std::string_view typed) {
  typed = core::trim(typed);
  if (typed.empty()) return bq::fail("Type or paste a path first.");
  const fs::path path = typed_path(typed, folder);
  std::error_code ec;
  // Read once and shared by the checks below, so they cannot contradict each other if the path
  // changes meanwhile. Links are followed.
  const auto status = fs::status(path, ec);
  const bool exists = fs::exists(status);
  const bool is_folder = fs::is_directory(status);
  DialogOutcome outcome;
  switch (request.kind) {
    case DialogRequest::Kind::pick_folder:
      if (is_folder) {
        outcome.answer = path;
        return outcome;
      }
      if (exists)
        return bq::fail(
            fmt::format("\"{}\" is a file, not a folder. Choose a folder.", shown(path)));
      return bq::fail(fmt::format("There is no folder \"{}\".", shown(path)));
    case DialogRequest::Kind::open_file:
    case DialogRequest::Kind::open_files:
      if (is_folder) {
        outcome.show_folder = path;
        return outcome;
      }
      if (!exists) return bq::fail(fmt::format("There is no file \"{}\".", shown(path)));
      if (!fs::is_regular_file(status))
        return bq::fail(fmt::format("\"{}\" is not a file.", shown(path)));
      // The typed path may match any of the request's filters, not just the one selected in the
      // box, so the message lists them all.
      if (!matches_any(path, request.filters)) {
        std::string wanted;
        for (const auto& filter : request.filters) {
          if (!wanted.empty()) wanted += "; ";
          wanted += filter_label(filter);
        }
        return bq::fail(fmt::format("\"{}\" is not a file this dialog asks for: {}.",
                                    shown(path.filename()), wanted));
      }
      outcome.answer = path;
      return outcome;
    case DialogRequest::Kind::save_file: {
      if (is_folder) {
        outcome.show_folder = path;
        return outcome;
      }
      if (exists && !fs::is_regular_file(status))
        return bq::fail(fmt::format("\"{}\" is not a file.", shown(path)));
      // Nothing here creates folders, so the one that is to hold the new file must exist already.
      // The filters are not applied to a save: the name is taken as typed.
      std::error_code parent_ec;
      if (!fs::is_directory(path.parent_path(), parent_ec))
        return bq::fail(fmt::format("There is no folder \"{}\".", shown(path.parent_path())));
      outcome.answer = path;
      // Tells the box to ask for a second press before it gives this answer.
      outcome.replaces = exists;
      return outcome;
    }
  }
  // Each case above returns, so only a kind that the switch does not list gets here.
  return bq::fail("This dialog cannot be answered here.");
}

// The dialogs waiting for an answer, oldest first, and the layer's way to hear
// of a change. Touched on the UI thread only, except `closed`.
struct PageDialogs::State {
  struct Open {
    int id = 0;
    DialogRequest request;
    // May be empty; it is tested before each call.
    platform::DialogDone done;
  };
  boost::asio::io_context& ui_io;
  std::deque<std::shared_ptr<Open>> queue;
  // Set by the mounted layer and cleared when that goes; while it is empty, the queue still works
  // but nobody is told.
  std::function<void()> changed;
  // Atomic because open reads it on the caller's thread.
  std::atomic<bool> closed = false;
  // Ids are not reused, so an answer that arrives late cannot hit a newer dialog.
  int next_id = 1;

  explicit State(boost::asio::io_context& io) : ui_io(io) {}

  void tell() const {
    if (changed) changed();
  }
  // The answer of the dialog id, when it is still the one on show.
  void answer(int id, std::vector<fs::path> paths) {
    // A second click, or a box whose dialog has already been answered, ends here, so the callback
    // runs at most once.
    if (queue.empty() || queue.front()->id != id) return;
    // The callback is taken out and the dialog popped before anything else runs. A callback that
    // opens another dialog or closes them all then finds the queue already in order.
    auto done = std::move(queue.front()->done);
    queue.pop_front();
    tell();
    if (done) done(std::move(paths));
  }
};

namespace {

using Open = PageDialogs::State::Open;

// Functions cannot be compared, so equality rests on the dialog alone. That is enough because the
// answer function is bound to that same dialog's id.
struct DialogBoxProps {
  std::shared_ptr<const Open> dialog;
  std::function<void(std::vector<fs::path>)> answer;
  bool operator==(const DialogBoxProps& other) const { return dialog == other.dialog; }
};

// What the path field shows for folder: the folder itself, or for a save the
// file name in it.
std::string field_for(DialogRequest::Kind kind, const fs::path& folder, const std::string& name) {
  // Saving "a.txt" in "/home/u" gives "/home/u/a.txt"; without a name, or for any other kind, the
  // field shows just the folder.
  if (kind == DialogRequest::Kind::save_file && !name.empty()) return (folder / name).string();
  return folder.string();
}

// State lives in the signals below, and the handlers hold copies of them, so they keep working
// after this function returns. The hooks run unconditionally and in the same order on each render.
Element FileDialogBox(Cx& cx, const DialogBoxProps& props) {
  const DialogRequest& request = props.dialog->request;
  // Must come before field, whose first value is built from this folder.
  auto folder = use_signal(cx, [&] { return first_folder(request); });
  auto field = use_signal(
      cx, [&] { return field_for(request.kind, folder.peek(), request.suggested_name); });
  auto filter = use_signal(cx, std::size_t{0});
  auto picked = use_signal(cx, std::vector<fs::path>());  // several files, in click order
  auto message = use_signal(cx, std::optional<std::string>());
  // Holds the very path the user was warned about, not just a flag, so a confirmation cannot carry
  // over to another file.
  auto replace = use_signal(cx, std::optional<fs::path>());  // a save to confirm
  // Depends on the folder and the filter only, so typing in the path field does not read the disk
  // again. The comparison always reports a difference, so each new listing counts as a change
  // without its entries being compared.
  auto listing = use_memo(
      cx,
      [dialog = props.dialog, folder, filter] {
        return list_dialog_folder(folder.get(), dialog->request, filter.get());
      },
      [](const auto&, const auto&) { return false; });
  use_effect(cx, [] { eval_script("document.querySelector('.file-dialog-path')?.focus();"); });

  const auto kind = request.kind;
  auto answer = props.answer;
  // Goes to another folder and drops the picks, the message and any pending confirmation. A save
  // keeps its file name: with "/home/u/a.txt" in the field, going to "/tmp" shows "/tmp/a.txt".
  auto show = [kind, folder, field, picked, message, replace](const fs::path& next) {
    // A folder that has vanished since it was listed leaves the box as it is.
    std::error_code not_there;
    if (!fs::is_directory(next, not_there)) return;
    std::string name;
    if (kind == DialogRequest::Kind::save_file) {
      name = typed_path(field.peek(), folder.peek()).filename().string();
      std::error_code ec;
      if (fs::is_directory(folder.peek() / name, ec)) name.clear();
    }
    folder.set(next);
    field.set(field_for(kind, next, name));
    picked.set({});
    message.set(std::nullopt);
    replace.set(std::nullopt);
  };
  // Confirms the dialog. Picked files win over the field; otherwise the field's text is judged and
  // leads to an error message, a move to another folder, a question about replacing, or the
  // answer.
  auto submit = [dialog = props.dialog, answer, folder, field, picked, message, replace, show] {
    // Picks are filled by clicks in a dialog for several files only, and come from the listing, so
    // they are not judged again.
    if (!picked.peek().empty()) {
      answer(picked.peek());
      return;
    }
    auto outcome = judge_dialog_path(dialog->request, folder.peek(), field.peek());
    if (!outcome) {
      message.set(outcome.error().message);
      return;
    }
    if (outcome->show_folder) {
      show(*outcome->show_folder);
      return;
    }
    // The first press on an existing file stores its path and asks; a second press finds the same
    // path stored and falls through to the answer. The path is judged anew on each press, so a
    // file that appears in between is noticed too.
    if (outcome->replaces && replace.peek() != outcome->answer) {
      replace.set(outcome->answer);
      message.set(fmt::format("\"{}\" already exists. Press Save again to replace it.",
                              shown(outcome->answer.filename())));
      return;
    }
    answer({outcome->answer});
  };
  auto cancel = [answer] { answer({}); };
  auto on_escape = [cancel](const KeyEvent& e) {
    if (e.key == "Escape") cancel();
  };
  // Enter on a focused button is that button's click; only the field submits.
  auto on_enter = [submit](const KeyEvent& e) {
    if (e.key == "Enter") submit();
  };
  // Typing discards the clicked files, since submit would otherwise prefer them to the new text,
  // and withdraws a pending confirmation.
  auto on_type = [field, picked, message, replace](const InputEvent& e) {
    field.set(e.value);
    picked.set({});
    message.set(std::nullopt);
    replace.set(std::nullopt);
  };
  // A click fills in the field but does not confirm. With several files allowed it also toggles
  // the pick: clicking a, b and then a again leaves just b picked.
  auto click_file = [kind, field, picked, message, replace](const fs::path& path) {
    message.set(std::nullopt);
    replace.set(std::nullopt);
    field.set(path.string());
    if (kind != DialogRequest::Kind::open_files) return;
    picked.write([&](std::vector<fs::path>& list) {
      auto held = std::ranges::find(list, path);
      if (held == list.end())
        list.push_back(path);
      else
        list.erase(held);
    });
  };

  std::vector<Element> rows;
  const fs::path& here = folder.get();
  // False for "/", which has no parent to offer.
  if (here.has_relative_path()) {
    auto up = here.parent_path();
    rows.push_back(h::button(h::cls("file-dialog-entry file-dialog-folder file-dialog-parent"),
                             h::key(".."), h::title("Parent folder"),
                             h::on_click([show, up] { show(up); }), ".."));
  }
  std::optional<Element> listing_note;
  const auto& listed = listing.get();
  // The parent row is already in place, so the user can still leave a folder that cannot be read.
  if (!listed) {
    listing_note = h::p(h::cls("file-dialog-note hint-error"), listed.error().message);
  } else {
    const auto& chosen = picked.get();
    for (const auto& entry : listed->entries) {
      const bool is_picked = std::ranges::find(chosen, entry.path) != chosen.end();
      // The handlers need their own copy: moving to another folder replaces the listing that entry
      // belongs to.
      auto path = entry.path;
      // Both branches are wrapped explicitly because two lambdas have different types and the
      // conditional needs a common one.
      auto click = entry.folder ? std::function<void()>([show, path] { show(path); })
                                : std::function<void()>([click_file, path] { click_file(path); });
      // Keyed by path, as two different names may look the same once invalid UTF-8 is replaced.
      rows.push_back(h::button(h::cls("file-dialog-entry"),
                               h::cls(entry.folder ? "file-dialog-folder" : "file-dialog-file"),
                               h::cls_if("file-dialog-picked", is_picked),
                               h::key(entry.path.string()), h::on_click(click), entry.name));
    }
    if (listed->not_shown > 0)
      listing_note =
          h::p(h::cls("file-dialog-note"),
               fmt::format("{} more not shown; type a path to reach them.", listed->not_shown));
    else if (listed->entries.empty())
      listing_note = h::p(h::cls("file-dialog-note"), kind == DialogRequest::Kind::pick_folder
                                                          ? "No folders here."
                                                          : "Nothing to choose here.");
  }

  std::optional<Element> filters;
  if (request.filters.size() == 1) {
    filters = h::p(h::cls("file-dialog-filter"), filter_label(request.filters.front()));
  } else if (request.filters.size() > 1) {
    std::vector<Element> options;
    for (std::size_t i = 0; i < request.filters.size(); ++i)
      options.push_back(h::option(h::attr("value", std::to_string(i)),
                                  h::selected(i == filter.get()),
                                  filter_label(request.filters[i])));
    filters = h::select(h::cls("file-dialog-filter text-input"), h::aria_label("File type"),
                        h::on_change([filter](const ChangeEvent& e) {
                          // The option's value is its index as text. Anything that is not a number
                          // selects filter 0, and a number past the end lists files unfiltered.
                          filter.set(core::parse_u32(e.value).value_or(0));
                        }),
                        std::move(options));
  }

  std::optional<Element> picked_note;
  if (picked.get().size() > 1)
    picked_note =
        h::p(h::cls("file-dialog-note"), fmt::format("{} files chosen", picked.get().size()));

  const std::string title = request.title.empty() ? default_title(kind) : request.title;
  return fragment(
      h::div(h::cls("settings-backdrop file-dialog-backdrop")),
      h::div(
          h::cls("settings-popup settings-popup-wide file-dialog"), h::role("dialog"),
          h::attr("aria-modal", "true"), h::aria_label(title), h::stop_keys("Escape"),
          h::on_keydown(on_escape), h::div(h::cls("settings-header"), h::h2(title)),
          h::input(h::cls("text-input file-dialog-path"), h::aria_label("Path"),
                   h::attr("spellcheck", "false"), h::attr("autocomplete", "off"),
                   h::value(field.get()), h::on_input(on_type), h::stop_keys("Enter"),
                   h::on_keydown(on_enter)),
          message.get() ? std::optional<Element>(h::p(h::cls("file-dialog-message hint-error"),
                                                      h::role("alert"), *message.get()))
                        : std::nullopt,
          h::div(h::cls("file-dialog-entries"), std::move(rows)), std::move(listing_note),
          h::div(h::cls("file-dialog-actions"),
                 h::div(h::cls("file-dialog-types"), std::move(filters), std::move(picked_note)),
                 h::button(h::cls("btn"), h::on_click(cancel), "Cancel"),
                 h::button(h::cls("btn btn-primary"), h::on_click(submit), confirm_label(kind)))));
}

// Compares the pointer only, so a change inside the queue does not show in the props; the layer's
// version signal reports it.
struct LayerProps {
  std::shared_ptr<PageDialogs::State> state;
  bool operator==(const LayerProps& other) const { return state == other.state; }
};

// Shows the front dialog or nothing. The queue is a plain deque, so the layer installs a callback
// that bumps a signal whenever the queue changes.
Element PageDialogLayer(Cx& cx, const LayerProps& props) {
  auto version = use_signal(cx, 0);
  use_hook(cx, [&] {
    std::weak_ptr<PageDialogs::State> weak = props.state;
    // There is a single slot for this callback, so a second layer mounted on the same state would
    // take the updates away from the first.
    props.state->changed = [version] { version.set(version.peek() + 1); };
    // Without this, a later change of the queue would write to the signal of a component that is
    // gone.
    cx.scope().on_cleanup([weak] {
      if (auto state = weak.lock()) state->changed = nullptr;
    });
    return true;
  });
  // Read for its side effect alone: it makes the layer render again when version changes.
  version.get();
  if (props.state->queue.empty()) return Element();
  auto front = props.state->queue.front();
  std::weak_ptr<PageDialogs::State> weak = props.state;
  int id = front->id;
  // Holds the state weakly, so a handler left in the page neither keeps the queue alive nor
  // touches it after its end.
  auto answer = [weak, id](std::vector<fs::path> paths) {
    if (auto state = weak.lock()) state->answer(id, std::move(paths));
  };
  // The id as key makes the next dialog a new box with its own folder, field and picks, where it
  // would otherwise inherit those of the one before.
  return component(FileDialogBox, DialogBoxProps{front, answer}).key(std::to_string(id));
}

}  // namespace

PageDialogs::PageDialogs(boost::asio::io_context& ui_io) : state_(std::make_shared<State>(ui_io)) {}

// After close_all the callback runs right here, on the caller's thread, before open returns;
// otherwise it runs later on the UI thread.
void PageDialogs::open(const DialogRequest& request, platform::DialogDone done) const {
  if (state_->closed) {
    if (done) done({});
    return;
  }
  // The request is copied and the state shared, since the caller's request and this handle may
  // both be gone when the posted step runs.
  boost::asio::post(state_->ui_io, [state = state_, request, done = std::move(done)]() mutable {
    // Checked again because close_all may have run between the post and this step; a dialog queued
    // now would never be answered.
    if (state->closed) {
      if (done) done({});
      return;
    }
    auto open = std::make_shared<Open>(Open{state->next_id++, request, std::move(done)});
    state->queue.push_back(std::move(open));
    state->tell();
  });
}

void PageDialogs::close_all() const {
  // Set before the callbacks run, so one that opens a new dialog gets it cancelled at once.
  state_->closed = true;
  // The callbacks run over a local list, with the shared queue already empty and the layer told,
  // so nothing they do can disturb the loop.
  auto waiting = std::move(state_->queue);
  state_->queue.clear();
  state_->tell();
  for (auto& dialog : waiting)
    if (dialog->done) dialog->done({});
}

Element PageDialogs::layer() const {
  return component(PageDialogLayer, LayerProps{state_});
}

}  // namespace bq::ui
