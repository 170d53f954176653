/*
 * Checks that copying text to the clipboard sends the page a script and ends with the page's
 * answer or a timeout. Each copy runs as a task in the page's scope while the test plays the
 * browser: it cuts the request number out of the script and sends a reply as a change on the
 * data-bq-reply element. The mounted component must render the reply sink for this to work.
 */
#include "ui/script_reply.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ui/testing.hpp"

namespace bq::ui {
namespace {

ui::Element page_with_sink(ui::Cx&) {
  return html::div(script_reply_sink());
}

struct Outcome {
  // Empty while the copy is still waiting; afterwards it holds success or an error.
  std::optional<Result<void>> result;
};

// Both parameters are owned by the coroutine, so they last through the wait; the test shares the
// outcome.
Task<void> copy(std::shared_ptr<Outcome> outcome, std::string text) {
  outcome->result = co_await write_clipboard(std::move(text), std::chrono::milliseconds(500));
}

TEST(ScriptReply, TheCopyEndsWithThePagesAnswerOrWithoutOne) {
  testing::Harness page(page_with_sink);
  auto answered = std::make_shared<Outcome>();
  spawn(page.scope(), copy(answered, "a \"quoted\" text"));
  page.run_until_idle();
  const auto& script = page.scripts().back();
  // Only the part from the arrow on is compared, because the number before it varies.
  EXPECT_EQ(script.substr(script.find("=>")),
            "=> navigator.clipboard.writeText(\"a \\\"quoted\\\" text\"));");
  // Takes what lies between the first bracket and the first comma: "f(7," gives "7", from position
  // 2 with length 3 - 1 - 1.
  auto number = script.substr(script.find('(') + 1, script.find(',') - script.find('(') - 1);

  // Another number, or a reply that is not JSON, does not end it.
  page.change("[data-bq-reply]", R"({"n":999999,"error":null})");
  page.change("[data-bq-reply]", "not json");
  page.advance(std::chrono::milliseconds(100));
  EXPECT_FALSE(answered->result);
  page.change("[data-bq-reply]", R"({"n":)" + number + R"(,"error":"Document is not focused."})");
  // Only 200 of the 500 milliseconds have passed by now, so the result comes from the reply and
  // not from the timeout.
  page.advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(answered->result);
  ASSERT_FALSE(*answered->result);
  EXPECT_EQ(answered->result->error().message, "Document is not focused.");

  auto unanswered = std::make_shared<Outcome>();
  spawn(page.scope(), copy(unanswered, "x"));
  // 400 milliseconds are within the limit of 500; the next 200 pass it.
  page.advance(std::chrono::milliseconds(400));
  EXPECT_FALSE(unanswered->result);
  page.advance(std::chrono::milliseconds(200));
  ASSERT_TRUE(unanswered->result);
  EXPECT_EQ(unanswered->result->error().message, "The page did not answer");
}

// A text that is not valid UTF-8 (a path of other bytes, a sequence cut off
// at its end) still makes its script and gets its answer: the bytes the page
// cannot hold become U+FFFD.
TEST(ScriptReply, ATextOfInvalidUtf8IsCopiedAndAnswered) {
  // Two stray bytes give two replacement characters, and the lead byte cut off at the end gives
  // one.
  const std::pair<std::string, std::string> cases[] = {
      {"java \xff\xfe-17", "java \xef\xbf\xbd\xef\xbf\xbd-17"},
      {"caf\xc3", "caf\xef\xbf\xbd"},
  };
  for (const auto& [text, shown] : cases) {
    testing::Harness page(page_with_sink);
    auto answered = std::make_shared<Outcome>();
    spawn(page.scope(), copy(answered, text));
    page.run_until_idle();
    ASSERT_FALSE(page.scripts().empty()) << shown;
    const auto& script = page.scripts().back();
    EXPECT_EQ(script.substr(script.find("=>")),
              "=> navigator.clipboard.writeText(\"" + shown + "\"));");
    auto number = script.substr(script.find('(') + 1, script.find(',') - script.find('(') - 1);
    // A null error means that the copy succeeded.
    page.change("[data-bq-reply]", R"({"n":)" + number + R"(,"error":null})");
    page.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(answered->result) << shown;
    EXPECT_TRUE(*answered->result) << shown;
  }
}

}  // namespace
}  // namespace bq::ui
