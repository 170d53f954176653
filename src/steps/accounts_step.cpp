/*
 * Puts together the Accounts page: the project's platforms decide which store cards appear, and
 * the remaining cards are there for every project. Opening the page and pressing the last button
 * raise the same workspace recheck.
 */
#include "steps/accounts_step.hpp"

#include <vector>

#include "workspace/ws.hpp"
#include "ui/script_reply.hpp"

namespace bq::steps {

namespace h = ui::html;

ui::Element AccountsStep(ui::Cx& cx) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  // Once per visit: every check on the page is fresh when it opens.
  ui::use_effect(cx, [ws] { workspace::raise_recheck(ws); });

  auto platform = ws.project.get().platform_type;
  // Each entry has a fixed key, because the list changes length with the platform. Without keys, a
  // card further down could be matched with another card's state after a switch.
  std::vector<ui::Element> cards;
  if (targets_ios(platform)) cards.push_back(ui::component(AppleCard).key("apple"));
  if (targets_android(platform)) {
    cards.push_back(ui::component(PlayCard).key("play"));
    cards.push_back(ui::component(UploadKeyCard).key("upload-key"));
  }
  cards.push_back(ui::component(SecretsCard).key("secrets"));
  cards.push_back(ui::component(BackupCard).key("backup"));
  cards.push_back(ui::component(LostMacCard).key("lost-mac"));
  cards.push_back(h::button(h::key("recheck"), h::cls("btn"),
                            h::on_click([ws] { workspace::raise_recheck(ws); }),
                            "Check everything again"));
  cards.push_back(ui::script_reply_sink().key("replies"));
  return ui::fragment(std::move(cards));
}

}  // namespace bq::steps
