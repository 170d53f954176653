#pragma once
// The Accounts step of a project view under the component-test harness, in a
// home, configuration and download folder of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/credential_store.hpp"
#include "platform/dialogs.hpp"
#include "view/view_fixture.hpp"
#include "shell/shell_env.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace bq::testing {

inline bool have_keyring() {
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

class AccountsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    m_env.set("HOME", home.path().string());
    m_env.set("XDG_CONFIG_HOME", (home / "config").string());
    for (auto name : {"XDG_DOWNLOAD_DIR", "ANDROID_KEYSTORE_PATH", "ANDROID_KEY_ALIAS",
                      "ANDROID_KEYSTORE_PASSWORD", "APP_STORE_CONNECT_API_KEY_KEY_ID",
                      "APP_STORE_CONNECT_API_KEY_ISSUER_ID",
                      "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH", "GOOGLE_PLAY_JSON_KEY"})
      m_env.unset(name);
    m_dialogs = home / "dialogs.txt";
    write_file(m_dialogs, "");
    platform::use_scripted_dialogs(m_dialogs);
  }
  void TearDown() override {
    m_view.reset();
    platform::use_cancelling_dialogs();
    if (m_locked)
      (void)platform::credential_delete(std::string(settings_credential_service),
                                        std::string(fal_key_credential_user));
    m_env.restore();
    m_lock.release();
  }

  // For a test whose clicks save the settings: that touches the stored
  // image-service key, which other tests share, so they take turns.
  void saves_settings() {
    ASSERT_TRUE(m_lock.acquire());
    m_locked = true;
  }

  // The project (its record's members over the defaults) open on the Accounts step.
  ui::testing::Harness& open(const std::string& members, Settings settings = {}) {
    write_project(project.path(), members);
    if (settings.keys_dir.empty()) settings.keys_dir = (home / "keys").string();
    m_view = std::make_unique<View>(project.path(), settings);
    ws().step.set(workspace::WorkflowStep::Accounts);
    page().run_until_idle();
    return page();
  }
  ui::testing::Harness& page() { return m_view->page(); }
  const workspace::Ws& ws() { return m_view->ws(); }
  std::filesystem::path keys() const { return home / "keys"; }

  // The next native dialog answers with this path ("" cancels).
  void answer_dialog(const std::string& path) {
    write_file(m_dialogs, read_file(m_dialogs) + path + "\n");
  }

  void click(const std::string& text, const std::string& selector = "button") {
    auto found = page().find_by_text(text, selector);
    ASSERT_TRUE(found) << "no " << selector << " \"" << text << "\"";
    page().click_id(found->id);
  }

  // Runs the page (blocking work and the test clock included) until done() holds.
  bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 1500; ++i) {
      page().run_until_idle();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      page().advance(std::chrono::milliseconds(25));
    }
    return done();
  }
  bool wait_for_text(const std::string& text, const std::string& selector = "*") {
    return wait_for([&] { return page().find_by_text(text, selector).has_value(); });
  }

  TempFolder home;
  TempFolder project;

 private:
  shell::testing::KeyEntryLock m_lock;
  bool m_locked = false;
  EnvOverrides m_env;
  std::filesystem::path m_dialogs;
  std::unique_ptr<View> m_view;
};

}  // namespace bq::testing
