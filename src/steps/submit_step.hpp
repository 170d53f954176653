#pragma once
// The Submit step: a card per store the project targets, side by side, then
// the cards below them. Every render recomputes the page from the workspace.
#include <cstddef>
#include <string>
#include <vector>

#include "accounts/credential_rows.hpp"
#include "builds/verify.hpp"
#include "project/project_state.hpp"
#include "ui/component.hpp"
#include "ui/element.hpp"

namespace bq::workspace {
struct Ws;
}

namespace bq::steps {

ui::Element SubmitStep(ui::Cx& cx);

// What both store cards read, computed once per render (and subscribed to).
struct SubmitFacts {
  ProjectState project;
  accounts::CredentialStatus credentials;
  builds::NewestBundles bundles;
  std::string version;                // trimmed
  std::vector<TextPair> ios_shots;    // "iOS " labels whose files exist
  std::vector<TextPair> play_shots;   // Android Phone / Feature labels whose files exist
  std::size_t covered_languages = 0;  // locales with an iOS shot labelled "[code]"
};

SubmitFacts read_submit_facts(const workspace::Ws& ws);

// Label tests of the exported screenshots.
bool has_ios_prefix(std::string_view label);
bool is_play_screenshot_name(std::string_view label);
// Nothing left after trimming white space.
bool is_blank(std::string_view text);

// The App Store card (app_store_card.cpp).
ui::Element app_store_card(const workspace::Ws& ws, const SubmitFacts& facts);

}  // namespace bq::steps
