/*
 * Drives show_dialog in its scripted and cancelling modes, without a window: ask() opens one
 * dialog and hands back the chosen paths, where an empty list means cancelled. The mode set by a
 * test outlives the call that sets it, so both tests end in cancelling mode.
 */
#include "platform/dialogs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "support/temp_folder.hpp"

namespace bq::platform {
namespace {

using Paths = std::vector<std::filesystem::path>;

std::optional<Paths> ask(DialogRequest::Kind kind = DialogRequest::Kind::open_file) {
  // Stays nullopt if the callback has not run when show_dialog returns, so comparing with a Paths
  // value also proves that the answer came at once.
  std::optional<Paths> answer;
  DialogRequest request;
  request.kind = kind;
  show_dialog(request, [&](Paths paths) { answer = std::move(paths); });
  return answer;
}

TEST(Dialogs, ScriptAnswersOneLinePerDialogReadWhenItOpens) {
  testing::TempFolder tmp;
  auto script = tmp / "dialogs.txt";
  // Three lines: one path, an empty line, and two paths split by a tab, whose \r\n end must not
  // leave a \r on the second path.
  testing::write_file(script, "/home/me/icon.png\n\n/a/one.png\t/a/two.png\r\n");
  use_scripted_dialogs(script);
  EXPECT_EQ(ask(), Paths{"/home/me/icon.png"});
  EXPECT_EQ(ask(), Paths{}) << "an empty line is cancelled";
  EXPECT_EQ(ask(DialogRequest::Kind::open_files), (Paths{"/a/one.png", "/a/two.png"}));
  EXPECT_EQ(ask(), Paths{}) << "no line left";

  // A line appended while the program runs answers the next dialog.
  std::ofstream(script, std::ios::app) << "/picked/folder";
  EXPECT_EQ(ask(DialogRequest::Kind::pick_folder), Paths{"/picked/folder"});
  EXPECT_EQ(ask(), Paths{});
  use_cancelling_dialogs();
}

TEST(Dialogs, MissingScriptAndCancellingModeCancel) {
  testing::TempFolder tmp;
  use_scripted_dialogs(tmp / "never-written");
  EXPECT_EQ(ask(), Paths{});
  use_cancelling_dialogs();
  EXPECT_EQ(ask(DialogRequest::Kind::save_file), Paths{});
}

}  // namespace
}  // namespace bq::platform
