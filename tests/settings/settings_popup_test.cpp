/*
 * Drives the settings popup through a simulated page and compares three places after an edit: the
 * shared settings signal, the field on the page, and what reached the settings file or the
 * credential store. popup_root stands in for the surrounding app by providing the signal that the
 * popup reads from its context and by counting close requests. The file-level variables link page
 * and test, so seeded has to be filled before a Harness is built, and shared is usable only
 * afterwards.
 */
#include "settings/settings_popup.hpp"

#include <gtest/gtest.h>

#include "platform/credential_store.hpp"
#include "settings/settings.hpp"
#include "shell/shell_env.hpp"
#include "ui/testing.hpp"
#include "ui/ui.hpp"

namespace bq::shell {
namespace {

using testing::read_file;
using Harness = ui::testing::Harness;

Settings seeded;
ui::Signal<Settings> shared;
int closed = 0;

// Keeps a handle to the signal in shared, so a test can peek at the settings the popup has changed
// without going through the page.
ui::Element popup_root(ui::Cx& cx) {
  auto settings = ui::use_signal(cx, [] { return seeded; });
  shared = settings;
  ui::provide_context(cx, settings);
  return ui::component(SettingsPopup, SettingsPopupProps{[] { ++closed; }});
}

class PopupTest : public testing::ShellTest {
 protected:
  // The variables outlive a single test, so the start values and the close count are put back
  // here.
  void SetUp() override {
    ShellTest::SetUp();
    seeded = Settings{};
    closed = 0;
  }
  std::string steps_field(const Harness& page) {
    return page.get("input[type=number]").value.value_or("<none>");
  }
};

TEST(InferenceStepsEntry, ParsesAndClamps) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> steps;
  };
  // Whole numbers are pulled into 10 to 50, so "5" gives 10 and "75" gives 50. A text that is no
  // plain unsigned number gives nothing, and neither does 4294967296, one more than 32 bits can
  // hold.
  const Case cases[] = {
      {"5", 10},
      {"75", 50},
      {"30", 30},
      {"+20", 20},
      {"0020", 20},
      {"4294967295", 50},
      {"", std::nullopt},
      {"12.5", std::nullopt},
      {"1e2", std::nullopt},
      {"-3", std::nullopt},
      {" 3", std::nullopt},
      {"+", std::nullopt},
      {"++3", std::nullopt},
      {"4294967296", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(inference_steps_entry(c.text), c.steps) << c.text;
}

TEST_F(PopupTest, StepsAreClampedStoredAndShownAsStored) {
  seeded.inference_steps = 500;  // hand-edited: shown unchanged
  Harness page(popup_root);
  EXPECT_EQ(steps_field(page), "500");

  page.input("input[type=number]", "3");
  EXPECT_EQ(shared.peek().inference_steps, 10u);
  EXPECT_EQ(steps_field(page), "10");
  EXPECT_NE(read_file(settings_file()).find("\"inference_steps\": 10"), std::string::npos);

  // Rejected text must leave the 10 stored above alone, not reset it to a default.
  for (const char* ignored : {"", "12.5", "1e2", "-3"}) {
    page.input("input[type=number]", ignored);
    EXPECT_EQ(shared.peek().inference_steps, 10u) << ignored;
  }
  page.input("input[type=number]", "+20");
  EXPECT_EQ(shared.peek().inference_steps, 20u);
}

TEST_F(PopupTest, TextFieldsAreStoredAsTyped) {
  Harness page(popup_root);
  page.input("input[placeholder=modern smartphone]", "  iPhone 16 ");
  EXPECT_EQ(shared.peek().phone_style, "  iPhone 16 ");
  EXPECT_NE(read_file(settings_file()).find("\"phone_style\": \"  iPhone 16 \""),
            std::string::npos);
}

TEST_F(PopupTest, TheKeyGoesToTheCredentialStoreNotTheFile) {
  Harness page(popup_root);
  page.input("input[type=password]", "fal-secret-123");
  EXPECT_EQ(shared.peek().fal_key, "fal-secret-123");
  std::string file = read_file(settings_file());
  EXPECT_NE(file.find("\"fal_key\": \"\""), std::string::npos);
  EXPECT_EQ(file.find("fal-secret-123"), std::string::npos);
  auto stored = platform::credential_get(std::string(settings_credential_service),
                                         std::string(fal_key_credential_user));
  // The outer result tells whether the store answered, the inner optional whether it holds an
  // entry. Below, value_or therefore accepts a deleted entry as well as an empty one.
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored->value_or(""), "fal-secret-123");

  page.input("input[type=password]", "");
  stored = platform::credential_get(std::string(settings_credential_service),
                                    std::string(fal_key_credential_user));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->value_or(""), "");
}

TEST_F(PopupTest, EscapeTheBackdropAndTheCloseButtonClose) {
  Harness page(popup_root);
  // Ordinary typing and Enter must not close the popup; Escape must, even when an inner field
  // receives it.
  page.keydown("input[type=number]", "a");
  page.keydown(".settings-popup", "Enter");
  EXPECT_EQ(closed, 0);
  page.keydown("input[type=password]", "Escape");
  EXPECT_EQ(closed, 1);
  page.click(".settings-backdrop");
  EXPECT_EQ(closed, 2);
  page.click(".settings-header button");
  EXPECT_EQ(closed, 3);
  // Clicks on plain text inside the box leave the count at 3.
  page.click(".settings-header h2");
  page.click(".settings-section-title");
  EXPECT_EQ(closed, 3);
}

TEST_F(PopupTest, DialogLayoutAndConfigPath) {
  Harness page(popup_root);
  auto box = page.get(".settings-popup");
  EXPECT_TRUE(box.has_class("settings-popup-wide"));
  EXPECT_EQ(box.attribute("role"), "dialog");
  EXPECT_EQ(box.attribute("aria-modal"), "true");
  // With -1 a script can focus the box, but the Tab key does not stop on it.
  EXPECT_EQ(box.attribute("tabindex"), "-1");
  EXPECT_FALSE(page.find(".settings-backdrop .settings-popup"));  // siblings, not nested
  EXPECT_EQ(page.get(".settings-header button").attribute("aria-label"), "Close settings");
  EXPECT_EQ(page.text(".settings-path .settings-hint"), "Config: " + settings_file().string());
  EXPECT_FALSE(page.scripts().empty());  // the box asks for focus when it opens
}

}  // namespace
}  // namespace bq::shell
