// The Languages, Screenshots and Store text pages under the component harness.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project/project_file.hpp"
#include "view/view_fixture.hpp"
#include "steps/store_languages.hpp"
#include "ui/local_image.hpp"

namespace bq::steps {
namespace {

using bq::testing::TempFolder;
using bq::testing::View;
using bq::testing::write_project;
using workspace::WorkflowStep;

// A project in its own temporary folder, opened at one step. It is a plain struct rather than a
// fixture so that a single test can open several projects with different platforms.
struct Page {
  // The project file must exist before the view loads it, and the page must settle on the step
  // before a test reads it.
  Page(const std::string& members, WorkflowStep step) {
    write_project(folder.path(), members);
    view.emplace(folder.path());
    workspace::go_to_step(view->ws(), step);
    page().run_until_idle();
  }
  ui::testing::Harness& page() { return view->page(); }
  const workspace::Ws& ws() { return view->ws(); }
  // Loads the project again from its folder, so a check on it proves that the edit was saved and
  // not just shown.
  ProjectState saved() const { return load_project_state(folder.path()); }
  std::vector<std::string> texts(const std::string& selector) {
    std::vector<std::string> out;
    for (const auto& found : page().find_all(selector)) out.push_back(found.text);
    return out;
  }
  // value() throws when nothing has this text, so an absent button ends the test there instead of
  // passing unnoticed.
  void click_text(const std::string& text, const std::string& selector = "button") {
    page().click_id(page().find_by_text(text, selector).value().id);
  }

  // Declared before the view, so the folder is still there while the view is destroyed.
  TempFolder folder;
  std::optional<View> view;
};

// A code that isn't in the list comes back unchanged. The lookup is exact, so "en-us" doesn't find
// English, and an empty code gives an empty name.
TEST(StoreLanguages, DisplayNames) {
  const std::pair<const char*, const char*> names[] = {{"zh-Hans", "Chinese (Simplified)"},
                                                       {"hi", "Hindi"},
                                                       {"de-DE", "de-DE"},
                                                       {"en-us", "en-us"},
                                                       {"", ""}};
  for (auto [code, name] : names) EXPECT_EQ(language_display_name(code), name);
}

TEST(LanguagesStep, TabsPickerAndRemoval) {
  Page p(R"("locales": ["en-US", "fr-FR", "de-DE"], "locale_sources": {"fr-FR": ["/f.png"]})",
         WorkflowStep::Languages);
  auto& page = p.page();
  // de-DE is not one of the store languages, so its tab shows the code. The badges count source
  // images, and French has one.
  EXPECT_EQ(p.texts(".lang-tab-name"), (std::vector<std::string>{"English", "French", "de-DE"}));
  EXPECT_EQ(p.texts(".tab-badge"), (std::vector<std::string>{"0", "1", "0"}));
  EXPECT_EQ(page.find_all(".lang-tab-remove").size(), 2u);  // none on English
  EXPECT_EQ(page.get(".lang-tab-remove").attributes.at("aria-label"), "Remove French");

  page.click(".lang-tab-add");
  EXPECT_TRUE(page.get(".lang-tab-add").has_class("lang-tab-add-open"));
  auto offered = p.texts(".lang-picker-code");
  // The ten store languages without English and French leave eight. de-DE takes none away, as it
  // isn't among them.
  EXPECT_EQ(offered,
            (std::vector<std::string>{"ar-SA", "hi", "id", "ms", "sq", "tr", "ur", "zh-Hans"}));
  page.click(".lang-picker-backdrop");
  EXPECT_FALSE(page.find(".lang-picker-dropdown"));

  // Remove the selected French: English becomes current; the images stay in the record.
  page.click_id(page.find_all(".lang-tab")[1].id);
  EXPECT_EQ(p.ws().language.peek(), "fr-FR");
  page.click_id(page.find_all(".lang-tab-remove")[0].id);
  EXPECT_EQ(p.saved().locales, (std::vector<std::string>{"en-US", "de-DE"}));
  EXPECT_EQ(p.saved().locale_sources.at("fr-FR"), (std::vector<std::string>{"/f.png"}));
  EXPECT_EQ(p.ws().language.peek(), "en-US");
  // Added again, it brings its images back.
  page.click(".lang-tab-add");
  // The item's text is the name and the code joined without a blank. French now goes to the end of
  // the list, so its badge moves from second to third place.
  p.click_text("Frenchfr-FR", ".lang-picker-item");
  EXPECT_EQ(p.ws().language.peek(), "fr-FR");
  EXPECT_EQ(p.texts(".tab-badge"), (std::vector<std::string>{"0", "0", "1"}));
  EXPECT_FALSE(page.find(".lang-picker-dropdown"));

  // All ten: no entries, one paragraph.
  workspace::update_project(p.ws(), change::RemoveLanguage{"de-DE"});
  // The loop also adds languages that the project already has, and the picker still ends up empty.
  // These updates don't come from a click, so the page has to be run before it is read.
  for (const auto& language : STORE_LANGUAGES)
    workspace::update_project(p.ws(), change::AddLanguage{std::string(language.code)});
  page.run_until_idle();
  page.click(".lang-tab-add");
  EXPECT_TRUE(page.find_all(".lang-picker-item").empty());
  EXPECT_EQ(page.text(".lang-picker-empty"), "All languages added");
}

TEST(LanguagesStep, SourceRowsEditAndRemove) {
  Page p(
      R"("locales": ["en-US"], "locale_sources": {"en-US": ["/a b/1.png", "/2.png", "/3.png", "/4.png"]},
            "locale_texts": {"en-US": [["one", "1"], ["two", "2"], ["three", "3"], ["four", "4"]]})",
      WorkflowStep::Languages);
  auto& page = p.page();
  // The whole path is encoded into one URL segment: the slashes become %2F and the blank becomes
  // %20.
  EXPECT_EQ(page.get(".source-thumb").attributes.at("src"),
            ui::local_image_src("/localimg/%2Fa%20b%2F1.png"));
  EXPECT_EQ(page.get(".source-thumb").attributes.at("alt"), "Source screenshot 1");
  // Removes the second image, "/2.png". Its text pair must go with it, or the texts below would
  // belong to the wrong images; the row numbers close up as well.
  page.click_id(page.find_all(".btn-remove")[1].id);
  EXPECT_EQ(p.saved().locale_sources.at("en-US"),
            (std::vector<std::string>{"/a b/1.png", "/3.png", "/4.png"}));
  EXPECT_EQ(p.texts(".source-index"), (std::vector<std::string>{"1.", "2.", "3."}));
  auto inputs = page.find_all(".manual-inputs input");
  // Three rows with two inputs each make six. Index 2 is the first input of the second row, which
  // now holds "three", the title of "/3.png".
  ASSERT_EQ(inputs.size(), 6u);
  EXPECT_EQ(inputs[2].value, "three");
  // The title is saved with its blanks, so typing a space between words isn't undone while the
  // user writes.
  page.input(".source-item-right .manual-inputs input", " Hi ");  // the first title, untrimmed
  EXPECT_EQ(p.saved().locale_texts.at("en-US")[0], (TextPair{" Hi ", "1"}));
  EXPECT_EQ(page.text(".lang-tab-images-hint"), "Images here belong to English only.");
}

TEST(ScreenshotsStep, HexFieldStoresOnlyWholeColours) {
  Page p(R"("primary_color": "#111111")", WorkflowStep::Screenshots);
  // The pairs run in order on one page, and an unfinished entry expects the last whole colour to
  // remain. "3b82f6" gains its '#', five digits or a 'G' change nothing, and the case of the
  // letters is kept. "##3B82F" has the right length but a '#' where a digit belongs.
  const std::pair<const char*, const char*> typed[] = {
      {"3b82f6", "#3b82f6"},  {"#3B82F6", "#3B82F6"}, {"#3B82F", "#3B82F6"},
      {"#3B82FG", "#3B82F6"}, {"##3B82F", "#3B82F6"}, {"", "#3B82F6"}};
  for (auto [text, stored] : typed) {
    p.page().input(".hex-input", text);
    EXPECT_EQ(p.saved().primary_color, stored) << text;
  }
  EXPECT_EQ(p.page().get(".hex-input").attributes.at("maxlength"), "7");
}

TEST(ScreenshotsStep, SectionsFollowThePlatformAndFlags) {
  Page both(R"("platform_type": "ios_android")", WorkflowStep::Screenshots);
  EXPECT_EQ(both.texts(".export-platform-label"), (std::vector<std::string>{"iOS", "Android"}));
  // Six rows with both platforms and two once iOS is unticked, so four of them belong to iOS.
  EXPECT_EQ(both.page().find_all(".export-target-row").size(), 6u);
  EXPECT_EQ(both.page().get("#chk-ios-0").attributes.count("id"), 1u);
  both.page().check("#chk-ios", false);
  EXPECT_FALSE(both.saved().export_ios);
  // The iOS section stays after its export is switched off, because the project's platform
  // includes iOS and the box is needed to switch it on again.
  EXPECT_EQ(both.texts(".export-platform-label"), (std::vector<std::string>{"iOS", "Android"}));
  EXPECT_EQ(both.page().find_all(".export-target-row").size(), 2u);
  both.page().check("#chk-android-1", false);
  EXPECT_EQ(both.saved().android_targets, (std::vector<bool>{true, false}));
  EXPECT_EQ(both.texts(".export-target-dim")[1], "1024×500");

  // Here iOS shows only because its export flag is set. Once unticked, neither the platform nor
  // the flag asks for it and the section goes.
  Page android(R"("platform_type": "android", "export_ios": true)", WorkflowStep::Screenshots);
  EXPECT_EQ(android.texts(".export-platform-label"), (std::vector<std::string>{"iOS", "Android"}));
  android.page().check("#chk-ios", false);
  EXPECT_EQ(android.texts(".export-platform-label"), (std::vector<std::string>{"Android"}));

  Page desktop(R"("platform_type": "desktop", "export_ios": false, "export_android": false,
                  "desktop_targets": [true])",
               WorkflowStep::Screenshots);
  EXPECT_EQ(desktop.texts(".export-platform-label"), (std::vector<std::string>{"Desktop"}));
  EXPECT_EQ(desktop.texts(".export-target-name")[0], "macOS (1280×800)");
  // Rows past a short flag list show ticked.
  EXPECT_EQ(desktop.page().get("#chk-desktop-2").checked, true);
}

TEST(ScreenshotsStep, NoticeChipsStatesAndResults) {
  // One prompt is just over the limit for a chip and one is exactly at it. The 61 characters are
  // cut to 57 and an ellipsis, while the 60 are shown whole.
  std::string long_prompt(61, 'p');
  std::string exact(60, 'e');
  Page p(
      R"("locales": ["en-US", "fr-FR"], "theme_history": [")" + long_prompt + R"(", ")" + exact +
          R"("], "generated_urls": ["/localimg/%2Fx.png"], "output_paths": [["iOS a [en-US] #1", "/x.png"]])",
      WorkflowStep::Screenshots);
  auto& page = p.page();
  EXPECT_EQ(page.text(".notice-card p"), "No source images yet for: English, French.");
  auto chips = page.find_all(".theme-chip");
  ASSERT_EQ(chips.size(), 2u);
  EXPECT_EQ(chips[0].text, std::string(57, 'p') + "…");
  EXPECT_EQ(chips[0].attributes.at("title"), long_prompt);
  EXPECT_EQ(chips[1].text, exact);
  // The chip's label is shortened, but the click must store the full prompt. Reading the label
  // back would lose its end.
  page.click_id(chips[0].id);
  EXPECT_EQ(p.saved().theme_prompt, long_prompt);
  EXPECT_EQ(p.saved().theme_history.front(), long_prompt);

  EXPECT_EQ(page.text(".preview-label"), "Screen 1");
  EXPECT_EQ(page.get(".preview-img").attributes.at("src"),
            ui::local_image_src("/localimg/%2Fx.png"));
  EXPECT_EQ(page.text(".saved-files summary"), "1 saved files");
  EXPECT_EQ(page.text(".output-label"), "iOS a [en-US] #1");

  // Both buttons are disabled while either kind of generation could clash with the running one,
  // but just the AI button changes its label.
  p.ws().screenshots_job.set({jobs::ScreenshotJobState::Phase::AiCompositing, {}});
  page.run_until_idle();
  auto buttons = page.find_all(".generate-row button");
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].text, "Generate Manual");
  EXPECT_EQ(buttons[1].text, " Generating AI…");
  EXPECT_TRUE(buttons[0].attribute("disabled") && buttons[1].attribute("disabled"));

  p.ws().screenshots_job.set(
      jobs::ScreenshotJobState::failed("[en-US] Download failed for frame 1: x"));
  page.run_until_idle();
  EXPECT_EQ(page.text(".error-card p"), "[en-US] Download failed for frame 1: x");
  // Dismissing puts the job itself back to Idle, so the error doesn't return when the page is
  // drawn again.
  page.click(".btn-dismiss");
  EXPECT_FALSE(page.find(".error-card"));
  EXPECT_EQ(p.ws().screenshots_job.peek().phase, jobs::ScreenshotJobState::Phase::Idle);

  p.click_text("Go to Languages");
  EXPECT_EQ(p.ws().step.peek(), WorkflowStep::Languages);
  EXPECT_EQ(page.scripts().back(), "window.scrollTo(0, 0);");
}

TEST(MetadataStep, TabsMarksAndCounters) {
  Page p(R"("platform_type": "ios", "locales": ["en-US", "fr-FR"],
            "store_texts": {"en-US": {"description": " \n "}, "fr-FR": {"description": "Bonjour"}})",
         WorkflowStep::Metadata);
  auto& page = p.page();
  p.ws().language.set("de-DE");  // not listed: the first language shows
  page.run_until_idle();
  EXPECT_EQ(page.text(".lang-tab-active .lang-tab-name"), "English");
  EXPECT_EQ(page.find_all(".tab-done").size(), 1u);  // French only; blanks do not count
  // English is the language to copy from, so its own tab has no such button.
  EXPECT_FALSE(page.find_by_text("Copy from English", "button"));
  EXPECT_EQ(p.texts(".card h2"), (std::vector<std::string>{"App Store"}));
  EXPECT_EQ(page.find_all(".meta-body .settings-hint")[1].text, "Release notes for this version.");

  // Exactly 4000 characters are still within the limit and 4001 are over. The longer text is
  // marked but saved in full, so nothing the user typed is cut off.
  page.input(".meta-body textarea", std::string(4000, 'a'));
  EXPECT_EQ(page.text(".char-count"), "4000/4000");
  EXPECT_FALSE(page.get(".char-count").has_class("char-over"));
  page.input(".meta-body textarea", std::string(4001, 'a'));
  EXPECT_TRUE(page.get(".char-count").has_class("char-over"));
  EXPECT_EQ(p.saved().store_texts.at("en-US").description.size(), 4001u);
  // Each é takes two bytes in UTF-8. The counter must say 10, not 20, so it counts characters.
  page.input(".meta-body textarea", "éééééééééé");
  EXPECT_EQ(page.text(".char-count"), "10/4000");

  page.click_id(page.find_all(".lang-tab")[1].id);
  EXPECT_EQ(p.ws().language.peek(), "fr-FR");
  // The copy replaces the French "Bonjour" that was there before.
  p.click_text("Copy from English");
  EXPECT_EQ(p.saved().store_texts.at("fr-FR").description, "éééééééééé");

  // The name has 31 characters against Play's 30, so the hint turns into an error. The description
  // alone doesn't mark the language as done here, unlike in the iOS project above.
  Page android(R"("platform_type": "android", "app_name": "A name of thirty-one characters",
                  "store_texts": {"en-US": {"description": "x"}})",
               WorkflowStep::Metadata);
  EXPECT_TRUE(android.page().find_all(".tab-done").empty());  // needs the short description
  EXPECT_EQ(android.texts(".card h2"), (std::vector<std::string>{"Google Play"}));
  auto hint = android.page().find_by_text(
      "The Play title is the App Name from the App step (\"A name of thirty-one characters\", "
      "31/30).",
      "p");
  ASSERT_TRUE(hint);
  EXPECT_TRUE(hint->has_class("hint-error"));
  // The first input of the card is the short description; filling it completes the language and
  // its mark appears.
  android.page().input(".card input", "Short");
  EXPECT_EQ(android.page().find_all(".tab-done").size(), 1u);
}

}  // namespace
}  // namespace bq::steps
