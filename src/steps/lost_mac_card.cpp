/*
 * Builds a folded card that lists, most urgent first, what to revoke and recreate when the Mac is
 * gone. It carries out none of the steps itself: it reads the project's platform, env files and
 * Play key file, the settings and the upload key state, and turns them into text and links. The
 * platform decides which steps appear. A missing key or identity becomes a placeholder such as
 * "(not set)" and doesn't drop its step.
 */
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "accounts/play_key_files.hpp"
#include "core/atomic_file.hpp"
#include "core/percent.hpp"
#include "core/text.hpp"
#include "platform/known_folders.hpp"
#include "project/env_files.hpp"
#include "steps/account_links.hpp"
#include "steps/accounts_step.hpp"
#include "workspace/ws.hpp"

namespace bq::steps {

namespace h = ui::html;

namespace {

// Just enough to find the key in the Google Cloud console: the project it belongs to and the start
// of its id. The private key itself is not copied out of the file.
struct PlayKeyHint {
  std::string project_id;
  std::string key_id_start;  // the first 12 characters of private_key_id
};

// Any failure on the way only leaves the hint out.
std::optional<PlayKeyHint> play_key_hint(const bq::EnvMap& env) {
  auto value = bq::lookup_env_value(env, "GOOGLE_PLAY_JSON_KEY");
  if (!value) return std::nullopt;
  // The env value is a path, not the key itself. The read is capped, so a path that points at some
  // huge file doesn't load all of it.
  auto text = core::read_regular_file(platform::expand_home(*value),
                                      accounts::max_service_account_key_bytes);
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  // With exceptions turned off, broken JSON gives a discarded value instead of a throw. is_object
  // is false for that value, just as for an array or a bare string.
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  auto project_id = json.find("project_id");
  auto key_id = json.find("private_key_id");
  // Both fields must be strings before get<std::string> runs, because nlohmann throws a type error
  // on a number or null.
  if (project_id == json.end() || !project_id->is_string() || key_id == json.end() ||
      !key_id->is_string())
    return std::nullopt;
  return PlayKeyHint{project_id->get<std::string>(),
                     core::first_chars(key_id->get<std::string>(), 12)};
}

ui::Element link(std::string address, const char* text) {
  return h::a(h::href(std::move(address)), h::target("_blank"), text);
}

}  // namespace

ui::Element LostMacCard(ui::Cx& cx) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  auto platform = ws.project.get().platform_type;
  bool ios = targets_ios(platform);
  bool android = targets_android(platform);
  ws.recheck.get();  // the env files and the key file are read again on every recheck
  auto env = bq::load_project_env(workspace::project_dir(ws));
  auto identity = ws.settings.get().apple_identity;
  auto alias = ws.upload_key.get().alias;

  std::vector<ui::Element> steps;
  steps.push_back(
      h::li(h::key("find-my"),
            "Sign the Mac out of your Apple ID and Google accounts, and mark it lost in ",
            link(fmt::format("{}/find", links::icloud), "Find My"), "."));
  if (ios) {
    auto key_id = bq::lookup_env_value(env, "APP_STORE_CONNECT_API_KEY_KEY_ID");
    steps.push_back(h::li(
        h::key("asc-key"), "Revoke the App Store Connect API key ",
        h::code(key_id.value_or("(not set)")), " and create a new one: ",
        link(fmt::format("{}/access/integrations/api", links::app_store_connect), "Integrations"),
        "."));
  }
  if (android) {
    // An empty hint covers an unset variable as well as a key file that can't be read or parsed;
    // the step then shows "(not set)".
    auto hint = play_key_hint(env);
    // Without a hint the link still works but names no project, leaving the choice to the console.
    auto accounts_page = fmt::format("{}/iam-admin/serviceaccounts", links::google_cloud_console);
    // The project id comes from a file, so it goes into the link encoded.
    if (hint) accounts_page += "?project=" + core::percent_encode(hint->project_id);
    steps.push_back(h::li(h::key("play-key"), "Delete the Google service-account key ",
                          h::code(hint ? hint->key_id_start + "…" : std::string("(not set)")),
                          " and create a new one: ", link(accounts_page, "Service accounts"), "."));
  }
  // The platform tests are repeated, not merged, to keep the order: the API keys of both stores
  // come before the certificates and the upload key. A project for both platforms gets seven
  // steps, iOS alone five and Android alone four.
  if (ios) {
    steps.push_back(
        h::li(h::key("certificate"), "Revoke the Distribution certificate (",
              identity.empty() ? std::string("none selected") : identity, ") in ",
              link(fmt::format("{}/account/resources/certificates/list", links::apple_developer),
                   "Certificates"),
              ", then create a new one and regenerate the profile above."));
    steps.push_back(
        h::li(h::key("developer-id"),
              "Developer ID certificates (macOS apps): don't revoke them yourself — ask ",
              link(fmt::format("{}/contact/", links::apple_developer), "Apple Developer Support"),
              " to revoke them from the theft date, so apps already downloaded keep opening."));
  }
  if (android)
    steps.push_back(
        h::li(h::key("upload-key"),
              fmt::format("Create a new upload key (\"{}\") above and request an upload "
                          "key reset in ",
                          alias),
              link(fmt::format("{}/console", links::play_console), "Play Console"),
              " → App integrity → App signing. Apps never uploaded need nothing: the "
              "first upload registers the new key."));
  steps.push_back(h::li(h::key("restore"),
                        "Restore the rest from your encrypted backup, then make a new one."));

  // Some steps say "above" when they mean the profile and the upload key, so this card has to stay
  // below those on the page.
  return h::details(
      h::cls("card inline-form"), h::summary("If this Mac is lost or stolen"),
      h::p(h::cls("settings-hint"), "In this order — the first ones let someone publish as you."),
      h::ol(h::cls("lost-steps"), std::move(steps)));
}

}  // namespace bq::steps
