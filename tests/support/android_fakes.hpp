#pragma once
// A machine for native Android builds in a temporary folder: a home, an SDK with
// an NDK and build tools (Debian's zipalign and apksigner), the fake dx of
// tests/fixtures/android_build in the cargo bin folder, a do-nothing xdg-open,
// and a project with Cargo.lock and Dioxus.toml. Helpers make an upload
// keystore and drive UI tasks that run real processes.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "ui/testing.hpp"

namespace bq::testing {

inline std::filesystem::path android_fixture(const std::string& name) {
  return std::filesystem::path(BQ_SOURCE_DIR) / "tests/fixtures/android_build" / name;
}

class AndroidMachine {
 public:
  AndroidMachine() {
    namespace fs = std::filesystem;
    fs::create_directories(home());
    fs::create_directories(sdk() / "ndk" / "27.0.12077973");
    build_tools_folder("35.0.0");
    fs::create_directories(m_root.path() / "cargo" / "bin");
    fs::create_symlink(android_fixture("dx"), m_root.path() / "cargo" / "bin" / "dx");
    fs::create_directories(m_root.path() / "bin");
    write_script(m_root.path() / "bin" / "xdg-open",
                 "echo \"$@\" >> " + shell_quoted((m_root.path() / "opened").string()));
    fs::create_directories(project());
    write_file(project() / "Cargo.lock",
               "[[package]]\nname = \"dioxus\"\nversion = \"0.7.1\"\n\n[[package]]\nname = "
               "\"dioxus-core\"\nversion = \"0.7.1\"\n");
    write_file(project() / "Dioxus.toml",
               "[application]\nname = \"tovik\"\n\n[bundle]\nidentifier = \"com.acme.tovik\"\n"
               "\n[android]\nversion_code = 3\nversion_name = \"0.9.0\"\n");
    m_env.set("HOME", home().string());
    m_env.set("ANDROID_HOME", sdk().string());
    m_env.unset("ANDROID_SDK_ROOT");
    m_env.set("CARGO_HOME", (m_root.path() / "cargo").string());
    m_env.set("FAKE_DX_SLUG", "tovik");
    const char* path = std::getenv("PATH");
    m_env.set("PATH", (m_root.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    for (const char* name :
         {"ANDROID_KEYSTORE_PASSWORD", "ANDROID_KEY_PASSWORD", "ANDROID_KEYSTORE_PATH",
          "ANDROID_KEY_ALIAS", "FAKE_DX_FAIL", "FAKE_DX_VERSION_LINE", "FAKE_GRADLE_FAIL",
          "FAKE_DX_GRADLEW_MODE", "JAVA_HOME"})
      m_env.unset(name);
  }

  std::filesystem::path home() const { return m_root.path() / "home"; }
  std::filesystem::path sdk() const { return m_root.path() / "sdk"; }
  std::filesystem::path project() const { return m_root.path() / "project"; }
  std::filesystem::path root() const { return m_root.path(); }
  EnvOverrides& env() { return m_env; }

  // build-tools/<version> with Debian's zipalign and apksigner in it.
  void build_tools_folder(const std::string& version) {
    namespace fs = std::filesystem;
    auto folder = sdk() / "build-tools" / version;
    fs::create_directories(folder);
    fs::create_symlink("/usr/bin/zipalign", folder / "zipalign");
    fs::create_symlink("/usr/bin/apksigner", folder / "apksigner");
  }

  // An RSA upload key; the password given to keytool through its environment.
  std::filesystem::path make_keystore(const std::string& name, const std::string& alias,
                                      const std::string& password) {
    auto file = m_root.path() / name;
    sh("BQ_P=" + shell_quoted(password) + " keytool -genkeypair -keystore " +
       shell_quoted(file.string()) + " -storepass:env BQ_P -keypass:env BQ_P -alias " +
       shell_quoted(alias) +
       " -keyalg RSA -keysize 2048 -validity 365 -dname CN=Upload >/dev/null 2>&1");
    return file;
  }

  std::string opened() const { return read_file(m_root.path() / "opened"); }

 private:
  TempFolder m_root;
  EnvOverrides m_env;
};

// Moves the test clock on in 50 ms steps while real processes run, until done()
// or 60 s have passed.
template <class Done>
void drive(ui::testing::Harness& harness, Done done) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    harness.advance(50ms);
    std::this_thread::sleep_for(2ms);
  }
}

}  // namespace bq::testing
