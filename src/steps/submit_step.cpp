/*
 * Assembles the Submit page. read_submit_facts gathers the project, credentials, bundles and
 * usable screenshots once, and both store cards receive that same result, so they cannot disagree
 * within a render. The status card and the release history follow whatever the platform.
 * Screenshot files are looked up on disk during each render.
 */
#include "steps/submit_step.hpp"

#include <filesystem>
#include <utility>

#include "core/text.hpp"
#include "workspace/ws.hpp"
#include "steps/play_card.hpp"
#include "steps/release_history.hpp"
#include "steps/store_status_card.hpp"

namespace bq::steps {

namespace h = ui::html;

namespace {

// The error_code overload avoids an exception; a path that can't be examined counts as absent.
bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

}  // namespace

bool has_ios_prefix(std::string_view label) {
  // The trailing space is part of the test, and case matters: "iOS 6.7" matches, "iOSphone" and
  // "ios 6.7" don't.
  return label.starts_with("iOS ");
}

bool is_play_screenshot_name(std::string_view label) {
  return label.find("Android Phone") != std::string_view::npos ||
         label.find("Android Feature") != std::string_view::npos;
}

bool is_blank(std::string_view text) {
  return core::trim(text).empty();
}

SubmitFacts read_submit_facts(const workspace::Ws& ws) {
  SubmitFacts facts;
  facts.project = ws.project.get();
  facts.credentials = ws.credentials.get();
  facts.bundles = ws.newest_bundles.get();
  facts.version = std::string(core::trim(facts.project.version));
  for (const auto& shot : facts.project.output_paths) {
    // The label is tested first, so the disk is touched only for screenshots that belong to the
    // list.
    if (has_ios_prefix(shot.first) && file_exists(shot.second)) facts.ios_shots.push_back(shot);
    if (is_play_screenshot_name(shot.first) && file_exists(shot.second))
      facts.play_shots.push_back(shot);
  }
  for (const auto& code : facts.project.locales) {
    // The brackets make the match exact: "[id]" is not found in a label that carries "[id-ID]".
    std::string tag = "[" + code + "]";
    for (const auto& shot : facts.ios_shots)
      if (shot.first.find(tag) != std::string::npos) {
        ++facts.covered_languages;
        // Stops at the first match, so a language with five screenshots still counts once. With
        // locales en-US and tr and shots only for en-US, the count is 1.
        break;
      }
  }
  return facts;
}

ui::Element SubmitStep(ui::Cx& cx) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  auto facts = read_submit_facts(ws);
  auto platform = facts.project.platform_type;

  // One line per store card, in this order.
  std::vector<ui::Element> store_cards;
  // The two tests are independent, so a project for both platforms gets both cards, App Store
  // first.
  if (targets_ios(platform)) store_cards.push_back(app_store_card(ws, facts));
  if (targets_android(platform)) store_cards.push_back(play_card(ws, facts));

  std::vector<ui::Element> page;
  page.push_back(h::div(h::cls("platform-cards"), std::move(store_cards)));
  // The cards below the store cards go here, one line each.
  page.push_back(ui::component(StoreStatusCard));
  page.push_back(history_card(facts.project));
  return h::div(h::cls("submit-step"), std::move(page));
}

}  // namespace bq::steps
