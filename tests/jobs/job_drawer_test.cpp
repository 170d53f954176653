/*
 * Renders the job drawer in a test page and checks its markup against the signals behind it. The
 * view makes the board during the render and leaves it in a file-level optional, from which the
 * fixture takes its copy. Tests write states and logs through that copy, run the page until idle,
 * and then read the HTML. Clicks go the other way: they are made on the page and checked in
 * drawer_open and drawer_kind.
 */
#include "jobs/job_drawer.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "jobs/job_board.hpp"
#include "ui/testing.hpp"

namespace bq::jobs {
namespace {

// The scroll test compares this text as a whole with the last script the page ran, so a change of
// spacing or delay in the drawer's script must be made here too.
constexpr const char* scroll_script =
    "setTimeout(() => { for (const el of document.querySelectorAll('.drawer-log')) el.scrollTop "
    "= el.scrollHeight; }, 50);";

// Written by view when it renders and read when the fixture is constructed. The page of each new
// test replaces the board left by the test before.
std::optional<JobBoard> shown;

// The project view's part in this: it makes the board and renders the drawer.
ui::Element view(ui::Cx& cx) {
  shown = use_job_board(cx);
  return ui::component(job_drawer);
}

class Drawer : public ::testing::Test {
 protected:
  // The order of these two members matters, as members are initialised in the order of
  // declaration. Constructing the page renders view, which fills shown; only then may jobs
  // dereference it. Swapped, the first test would read an empty optional.
  ui::testing::Harness page{view};
  JobBoard jobs = *shown;

  void refresh() { page.run_until_idle(); }
  // The chips are looked up anew on each call, so the id belongs to the current render, and at()
  // throws when there is no such chip. Tests read the page straight after a click, while a direct
  // set on a signal is followed by refresh.
  void click_chip(std::size_t index) { page.click_id(page.find_all(".drawer-chip").at(index).id); }
  std::vector<std::string> chip_classes() {
    std::vector<std::string> out;
    for (const auto& chip : page.find_all(".drawer-chip"))
      out.push_back(chip.attributes.at("class"));
    return out;
  }
};

TEST_F(Drawer, NothingUntilAJobStartsOrIsRefused) {
  // With every job idle the whole section is absent, not merely empty or closed.
  EXPECT_FALSE(page.find("section").has_value());
  EXPECT_FALSE(page.find(".drawer").has_value());
}

TEST_F(Drawer, RefusalShowsFailedChipAndMessageAboveTheEmptyLog) {
  // Sets by hand what a refused start leaves behind: a failed state and the drawer open on that
  // kind. No line is pushed, so the message and the empty-log text must appear together.
  jobs.build_job.set(
      BuildJobState::failed("Set a valid version (e.g. 1.2.0) in the Version step."));
  open_job_drawer(jobs, JobKind::Build);
  refresh();

  auto section = page.get("section");
  EXPECT_EQ(section.attributes.at("class"), "drawer drawer-open");
  EXPECT_EQ(section.attribute("aria-label"), "Jobs");
  EXPECT_EQ(page.text(".drawer-title"), "Jobs");
  EXPECT_EQ(page.get(".drawer-chip span").attributes.at("class"), "drawer-dot dot-err");
  EXPECT_EQ(page.text(".drawer-chip strong"), "Build");
  EXPECT_EQ(page.text(".drawer-chip-text"), "Failed");
  auto error = page.get(".drawer-body .drawer-error");
  EXPECT_EQ(error.attribute("role"), "alert");
  EXPECT_EQ(error.text, "Set a valid version (e.g. 1.2.0) in the Version step.");
  auto icon = page.get(".drawer-error svg");
  EXPECT_EQ(icon.attributes.at("class"), "icon");
  EXPECT_EQ(icon.attribute("viewBox"), "0 0 24 24");
  EXPECT_EQ(icon.attribute("aria-hidden"), "true");
  EXPECT_EQ(page.find_all(".drawer-error svg path").size(), 3u);
  EXPECT_EQ(page.text(".drawer-body p.output-empty"), "No output yet.");
  EXPECT_EQ(page.text(".drawer-toggle"), "Hide log");
  EXPECT_EQ(page.get(".drawer-toggle").attributes.at("class"), "btn btn-sm drawer-toggle");
}

TEST_F(Drawer, ChipsShowStatusTextsAndLogLinesTheirClasses) {
  jobs.build_job.set(BuildJobState::running("build_android_release.sh"));
  jobs.play_listing_job.set(ListingJobState::done());
  // One line for each log class, in the order plain, error, warning, success, which is the order
  // checked below.
  for (const char* line :
       {"📦 Packaging", "ERROR: missing key", "⚠️  slow disk", "✅ Signed AAB: a.aab"})
    push_log_line(jobs.build_log, line);
  open_job_drawer(jobs, JobKind::Build);
  refresh();

  auto dots = page.find_all(".drawer-chip span.drawer-dot");
  ASSERT_EQ(dots.size(), 2u);
  EXPECT_EQ(dots[0].attributes.at("class"), "drawer-dot dot-run");
  EXPECT_EQ(dots[1].attributes.at("class"), "drawer-dot dot-ok");
  auto texts = page.find_all(".drawer-chip-text");
  EXPECT_EQ(texts[0].text, "Running build_android_release.sh…");
  EXPECT_EQ(texts[1].text, "Uploaded");
  // Build is first and is the kind the open drawer shows, so it alone carries the active class.
  EXPECT_EQ(chip_classes(),
            (std::vector<std::string>{"drawer-chip drawer-chip-active", "drawer-chip"}));

  EXPECT_FALSE(page.find(".drawer-error").has_value());
  auto lines = page.find_all(".log-scroll.drawer-log p");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].attributes.at("class"), "log-line");
  EXPECT_EQ(lines[1].attributes.at("class"), "log-line log-error");
  EXPECT_EQ(lines[2].attributes.at("class"), "log-line log-warn");
  EXPECT_EQ(lines[3].attributes.at("class"), "log-line log-success");
  EXPECT_EQ(lines[3].text, "✅ Signed AAB: a.aab");
}

TEST_F(Drawer, ChipAndToggleClicks) {
  jobs.build_job.set(BuildJobState::done("build_apk.sh"));
  // Two kinds have now left idle, so chip 0 is Build and chip 1 is App Review; the clicks below
  // count on these positions.
  jobs.review_job.set(MessageJobState::failed("No build to submit — upload an IPA first."));
  push_log_line(jobs.build_log, "build line");
  open_job_drawer(jobs, JobKind::Build);
  refresh();

  // Another chip switches the body and keeps the drawer open.
  click_chip(1);
  EXPECT_EQ(jobs.drawer_kind.peek(), JobKind::AppReview);
  EXPECT_TRUE(jobs.drawer_open.peek());
  EXPECT_EQ(page.text(".drawer-error"), "No build to submit — upload an IPA first.");
  EXPECT_EQ(page.text(".output-empty"), "No output yet.");

  // The active chip closes the drawer; the body goes.
  page.click(".drawer-chip-active");
  EXPECT_FALSE(jobs.drawer_open.peek());
  EXPECT_EQ(page.get("section").attributes.at("class"), "drawer");
  EXPECT_FALSE(page.find(".drawer-body").has_value());
  EXPECT_EQ(page.text(".drawer-toggle"), "Show log");
  // Both chips stay when the drawer closes, but neither is marked active.
  EXPECT_EQ(chip_classes(), (std::vector<std::string>{"drawer-chip", "drawer-chip"}));

  // "Show log" opens on the kind last selected; a done kind has no failure paragraph.
  click_chip(0);  // Build
  // A click on a chip of the closed drawer both selects the kind and opens the drawer.
  EXPECT_EQ(jobs.drawer_kind.peek(), JobKind::Build);
  EXPECT_TRUE(jobs.drawer_open.peek());
  page.click(".drawer-toggle");
  EXPECT_FALSE(jobs.drawer_open.peek());
  page.click(".drawer-toggle");
  EXPECT_TRUE(jobs.drawer_open.peek());
  EXPECT_EQ(jobs.drawer_kind.peek(), JobKind::Build);
  EXPECT_FALSE(page.find(".drawer-error").has_value());
  EXPECT_EQ(page.text(".drawer-log"), "build line");
}

TEST_F(Drawer, ScrollsTheLogToItsEndAfterEachChange) {
  jobs.build_job.set(BuildJobState::running("build_apk.sh"));
  open_job_drawer(jobs, JobKind::Build);
  refresh();
  // Counted after the drawer has opened, so that scripts run by the opening itself do not enter
  // the sum.
  const auto before = page.scripts().size();
  push_log_line(jobs.build_log, "one");
  refresh();
  push_log_line(jobs.build_log, "two");
  refresh();
  // Two pushes, each with its own refresh, must add exactly two scripts.
  ASSERT_EQ(page.scripts().size(), before + 2);
  EXPECT_EQ(page.scripts().back(), scroll_script);
  // A log of a kind that is not shown leaves the scroll alone.
  push_log_line(jobs.review_log, "elsewhere");
  refresh();
  EXPECT_EQ(page.scripts().size(), before + 2);
}

}  // namespace
}  // namespace bq::jobs
