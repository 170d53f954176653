/*
 * Checks the file dialogs drawn inside the page, from the plain functions up to the modal. One
 * fixture fills a temporary folder; the tests first list it and judge typed paths against it
 * directly, then drive the modal in a test page by clicking entries, pressing buttons and sending
 * keys. Each modal dialog reports through a callback whose result is kept in a slot, which tells a
 * dialog still waiting from one that was cancelled. The last test leaves the page out and checks
 * only that a platform request reaches the installed opener and its answer comes back.
 */
#include "ui/page_dialogs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "ui/testing.hpp"
#include "ui/ui.hpp"

namespace bq::ui {
namespace {

namespace fs = std::filesystem;
namespace h = html;
using platform::DialogRequest;
using Kind = DialogRequest::Kind;
using Paths = std::vector<fs::path>;

// Extensions are given in lower case without the dot. The tests expect `shot.PNG` to pass this
// filter, so case must not matter, and expect messages to show the extensions with a dot.
const platform::FileFilter images{"Images", {"png", "jpg", "jpeg"}};
const platform::FileFilter json_key{"JSON key", {"json"}};

// Sets only the kind and filters; tests that need a start folder or a suggested name fill those in
// afterwards.
DialogRequest request_of(Kind kind, std::vector<platform::FileFilter> filters = {}) {
  DialogRequest request;
  request.kind = kind;
  request.filters = std::move(filters);
  return request;
}

// A folder as a user's home looks: folders and files in no order, hidden ones,
// a link to a folder and a link to nothing.
class DialogFolder : public ::testing::Test {
 protected:
  DialogFolder() {
    for (const char* dir : {"b-folder", "A-folder", ".cache"}) fs::create_directories(root / dir);
    // Each name has a part: an upper-case extension, a file neither filter takes, and a hidden
    // file that would pass the image filter if it were not hidden.
    for (const char* file : {"shot.PNG", "photo.jpeg", "notes.txt", ".hidden.png", "key.json"})
      bq::testing::write_file(root / file, "x");
    fs::create_directory_symlink(root / "A-folder", root / "linked");
    // The target is not created, so this link must stay out of listings and count as a missing
    // file when typed, although its extension fits.
    fs::create_symlink(root / "gone", root / "broken.png");
  }
  // Marks folders with a trailing slash so that one comparison checks names, kinds and order
  // together. A failed listing is recorded as a failure and gives an empty list, as its entries
  // cannot be read.
  std::vector<std::string> names(const DialogRequest& request, std::size_t filter = 0) {
    auto listing = list_dialog_folder(root, request, filter);
    EXPECT_TRUE(listing) << listing.error().message;
    std::vector<std::string> out;
    if (listing)
      for (const auto& entry : listing->entries)
        out.push_back(entry.name + (entry.folder ? "/" : ""));
    return out;
  }
  // Must stay declared before `root`, whose initialiser reads it; members are initialised in the
  // order of declaration.
  bq::testing::TempFolder folder;
  fs::path root = folder.path();
};

TEST_F(DialogFolder, ListsOnlyWhatTheDialogAsksForFoldersFirst) {
  using Names = std::vector<std::string>;
  const Names folders = {"A-folder/", "b-folder/", "linked/"};
  auto with = [&](Names files) {
    Names all = folders;
    all.insert(all.end(), files.begin(), files.end());
    return all;
  };
  // The image filter is passed on purpose: a folder chooser shows no files, whatever filter it
  // carries.
  EXPECT_EQ(names(request_of(Kind::pick_folder, {images})), folders);
  EXPECT_EQ(names(request_of(Kind::open_files, {images})), with({"photo.jpeg", "shot.PNG"}));
  // The index 1 selects the second filter, so the key file is listed and the images are not.
  EXPECT_EQ(names(request_of(Kind::open_file, {images, json_key}), 1), with({"key.json"}));
  EXPECT_EQ(names(request_of(Kind::open_file)),
            with({"key.json", "notes.txt", "photo.jpeg", "shot.PNG"}));
  EXPECT_EQ(names(request_of(Kind::save_file)),
            with({"key.json", "notes.txt", "photo.jpeg", "shot.PNG"}));

  // Three folders and four files could be listed. With a limit of 2 the other 5 are counted as not
  // shown; hidden files and the broken link are not in that number.
  auto cut = list_dialog_folder(root, request_of(Kind::open_file), 0, 2);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->entries.size(), 2u);
  EXPECT_EQ(cut->not_shown, 5u);

  auto missing = list_dialog_folder(root / "nope", request_of(Kind::open_file), 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "Cannot open \"" + (root / "nope").string() + "\": No such file or directory.");
}

TEST_F(DialogFolder, TypedPathsAreJudgedByWhatTheDialogAsksFor) {
  // Makes `~` in the typed paths below stand for the fixture's folder.
  bq::testing::ScopedEnv home("HOME", root.string());
  struct Case {
    Kind kind;
    std::vector<platform::FileFilter> filters;
    std::string typed;
    std::string answer;       // relative to root; empty: none
    std::string show_folder;  // likewise
    std::string error;        // empty: none
    bool replaces = false;
  };
  const std::string r = root.string();
  // The same typed folder has different outcomes: it is the answer for a folder chooser, but a
  // folder to move into when a file is asked for. A save accepts a name that does not exist yet as
  // long as its folder does, and sets `replaces` for a file already there.
  const Case cases[] = {
      {Kind::pick_folder, {}, r + "/b-folder/", "b-folder", "", ""},
      {Kind::pick_folder, {}, "A-folder", "A-folder", "", ""},
      {Kind::pick_folder, {}, "  ~/linked\n", "linked", "", ""},
      {Kind::pick_folder, {}, "~", ".", "", ""},
      {Kind::pick_folder,
       {},
       "notes.txt",
       "",
       "",
       "\"" + r + "/notes.txt\" is a file, not a folder. Choose a folder."},
      {Kind::pick_folder, {}, "nope", "", "", "There is no folder \"" + r + "/nope\"."},
      {Kind::pick_folder, {}, " ", "", "", "Type or paste a path first."},
      {Kind::open_files, {images}, "shot.PNG", "shot.PNG", "", ""},
      {Kind::open_files, {images}, "b-folder/../A-folder", "", "A-folder", ""},
      {Kind::open_file,
       {images},
       "notes.txt",
       "",
       "",
       "\"notes.txt\" is not a file this dialog asks for: Images (.png, .jpg, .jpeg)."},
      {Kind::open_file,
       {json_key},
       "missing.json",
       "",
       "",
       "There is no file \"" + r + "/missing.json\"."},
      {Kind::open_file,
       {images},
       "broken.png",
       "",
       "",
       "There is no file \"" + r + "/broken.png\"."},
      {Kind::save_file, {}, "new.zip", "new.zip", "", ""},
      {Kind::save_file, {}, "notes.txt", "notes.txt", "", "", true},
      {Kind::save_file, {}, "b-folder", "", "b-folder", ""},
      {Kind::save_file, {}, "nope/new.zip", "", "", "There is no folder \"" + r + "/nope\"."},
  };
  for (const auto& c : cases) {
    auto request = request_of(c.kind, c.filters);
    auto outcome = judge_dialog_path(request, root, c.typed);
    // Adds the typed path to failures below, which would otherwise not tell which row they belong
    // to.
    SCOPED_TRACE(c.typed);
    if (!c.error.empty()) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(outcome) << outcome.error().message;
    auto at = [&](const std::string& rel) {
      // `.` needs its own branch: normalising `root / "."` leaves a trailing slash, and such a
      // path is not equal to `root`. For the same reason the `b-folder/` case passes only if the
      // answer comes back without its slash.
      return rel == "." ? root : (root / rel).lexically_normal();
    };
    if (!c.answer.empty()) {
      EXPECT_EQ(outcome->answer.lexically_normal(), at(c.answer));
    }
    // Checked both ways, so an unexpected folder change next to a correct answer fails as well.
    EXPECT_EQ(outcome->show_folder.has_value(), !c.show_folder.empty());
    if (outcome->show_folder) {
      EXPECT_EQ(*outcome->show_folder, at(c.show_folder));
    }
    EXPECT_EQ(outcome->replaces, c.replaces);
  }
}

// The modal in a page of its own, with the answers its dialogs gave.
struct DialogPage {
  // Declared before `dialogs`, which is built from its `io()`.
  testing::Harness page;
  PageDialogs dialogs{page.io()};
  // An empty optional means the dialog has not answered; an optional holding an empty list means
  // it was cancelled.
  std::vector<std::optional<Paths>> answers;

  DialogPage() {
    // The page renders from a copy of `dialogs`, while tests open and close through the member, so
    // these tests rely on copies sharing their state.
    page.mount(
        [dialogs = dialogs] { return fragment(h::p(h::cls("app"), "app"), dialogs.layer()); });
  }
  // Opens a dialog starting in start; its answer goes into answers[index].
  std::size_t open(DialogRequest request, const fs::path& start) {
    request.start_dir = start;
    std::size_t index = answers.size();
    // The slot must exist before the dialog opens, because the callback may run at once, as it
    // does after `close_all`.
    answers.emplace_back();
    // Captures the index and not a reference to the slot: opening another dialog while this one
    // waits can grow the vector and move its elements.
    dialogs.open(request, [this, index](Paths paths) { answers[index] = std::move(paths); });
    page.run_until_idle();
    return index;
  }
  void click_entry(const std::string& name) {
    auto entry = page.find_by_text(name, ".file-dialog-entry");
    // Throwing ends the test with the missing name in the message, instead of reading an empty
    // result on the next line.
    if (!entry) throw std::logic_error("no entry " + name);
    page.click_id(entry->id);
  }
  void press(const std::string& label) {
    auto button = page.find_by_text(label, ".file-dialog-actions button");
    if (!button) throw std::logic_error("no button " + label);
    page.click_id(button->id);
  }
  bool showing() const { return page.find(".file-dialog").has_value(); }
};

TEST_F(DialogFolder, TheModalAnswersOneDialogAtATimeThroughItsCallback) {
  DialogPage p;
  auto first = p.open(request_of(Kind::pick_folder), root);
  // Opened while the first dialog is still unanswered, so it has to wait its turn.
  auto second = p.open(request_of(Kind::open_files, {images}), root);
  ASSERT_TRUE(p.showing());
  EXPECT_EQ(p.page.get(".file-dialog-path").value, root.string());
  EXPECT_EQ(p.page.find_all(".file-dialog").size(), 1u) << "one at a time";
  // The folder chooser shows no files.
  EXPECT_FALSE(p.page.find_by_text("shot.PNG", ".file-dialog-entry"));

  // A file where a folder is asked is refused, and the dialog stays.
  p.page.input(".file-dialog-path", (root / "notes.txt").string());
  p.press("Select");
  EXPECT_EQ(p.page.text(".file-dialog-message"),
            "\"" + (root / "notes.txt").string() + "\" is a file, not a folder. Choose a folder.");
  EXPECT_FALSE(p.answers[first]);

  // Into a folder, back up by the parent entry, into the other, and chosen.
  p.click_entry("A-folder");
  EXPECT_EQ(p.page.get(".file-dialog-path").value, (root / "A-folder").string());
  EXPECT_FALSE(p.page.find(".file-dialog-message")) << "a new folder clears the message";
  p.click_entry("..");
  p.click_entry("b-folder");
  p.press("Select");
  EXPECT_EQ(p.answers[first], Paths{root / "b-folder"});

  // The next dialog now: its filter, two files picked in order.
  ASSERT_TRUE(p.showing());
  EXPECT_EQ(p.page.text(".file-dialog-filter"), "Images (.png, .jpg, .jpeg)");
  EXPECT_FALSE(p.page.find_by_text("notes.txt", ".file-dialog-entry"));
  // Picked in the opposite order to the listing, where `photo.jpeg` comes first, so the answer
  // below shows that the order of picking is kept.
  p.click_entry("shot.PNG");
  p.click_entry("photo.jpeg");
  EXPECT_EQ(p.page.find_all(".file-dialog-picked").size(), 2u);
  p.press("Open");
  EXPECT_EQ(p.answers[second], (Paths{root / "shot.PNG", root / "photo.jpeg"}));
  EXPECT_FALSE(p.showing());
  EXPECT_EQ(p.page.text(".app"), "app");
}

TEST_F(DialogFolder, CancelEscapeAndTheHostsEndAnswerCancelled) {
  DialogPage p;
  auto by_button = p.open(request_of(Kind::open_file), root);
  p.press("Cancel");
  // Compares with an empty list, which a dialog still waiting would not equal.
  EXPECT_EQ(p.answers[by_button], Paths{});

  auto by_key = p.open(request_of(Kind::open_file), root);
  p.page.keydown(".file-dialog", "Escape");
  EXPECT_EQ(p.answers[by_key], Paths{});
  EXPECT_FALSE(p.showing());

  auto waiting = p.open(request_of(Kind::pick_folder), root);
  // Ends the dialogs as a whole: the one on screen is answered as cancelled, and one opened
  // afterwards gets the same answer without being shown.
  p.dialogs.close_all();
  p.page.run_until_idle();
  EXPECT_EQ(p.answers[waiting], Paths{});
  EXPECT_FALSE(p.showing());
  auto late = p.open(request_of(Kind::pick_folder), root);
  EXPECT_EQ(p.answers[late], Paths{}) << "answered at once after the end";
}

TEST_F(DialogFolder, ASaveOverAnExistingFileIsConfirmedFirst) {
  DialogPage p;
  auto request = request_of(Kind::save_file);
  request.suggested_name = "notes.txt";
  auto save = p.open(request, root);
  EXPECT_EQ(p.page.get(".file-dialog-path").value, (root / "notes.txt").string());
  // The name stays when the folder changes.
  p.click_entry("b-folder");
  EXPECT_EQ(p.page.get(".file-dialog-path").value, (root / "b-folder" / "notes.txt").string());
  p.click_entry("..");
  // Enter in the path field acts like the Save button. The first attempt only shows the warning
  // and leaves the slot empty; the second, here by the button, gives the answer.
  p.page.keydown(".file-dialog-path", "Enter");
  EXPECT_EQ(p.page.text(".file-dialog-message"),
            "\"notes.txt\" already exists. Press Save again to replace it.");
  EXPECT_FALSE(p.answers[save]);
  p.press("Save");
  EXPECT_EQ(p.answers[save], Paths{root / "notes.txt"});
}

TEST(PageDialogsWiring, ShowDialogReachesTheOpener) {
  std::vector<DialogRequest::Kind> asked;
  platform::use_page_dialogs([&](const DialogRequest& request, platform::DialogDone done) {
    asked.push_back(request.kind);
    done({"/picked"});
  });
  Paths answer;
  platform::show_dialog(request_of(Kind::pick_folder), [&](Paths paths) { answer = paths; });
  // The opener installed above refers to this test's own `asked`, so it must be replaced before
  // that variable goes out of scope.
  platform::use_cancelling_dialogs();
  EXPECT_EQ(asked, std::vector{Kind::pick_folder});
  EXPECT_EQ(answer, Paths{"/picked"});
}

}  // namespace
}  // namespace bq::ui
