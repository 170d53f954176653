#pragma once
// A private home, configuration and data folder per test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/credential_store.hpp"
#include "settings/settings.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace bq::shell::testing {

using bq::testing::read_file;
using bq::testing::write_file;

// The stored key is one entry per keyring, shared by every test process (and by
// the program the browser tests start), so holders of this lock take turns.
// Within one process it may be taken again (a page fixture inside a test that
// already holds it); the file lock goes when the last holder lets go.
class KeyEntryLock {
 public:
  KeyEntryLock() = default;
  KeyEntryLock(const KeyEntryLock&) = delete;
  KeyEntryLock& operator=(const KeyEntryLock&) = delete;
  ~KeyEntryLock() { release(); }

  // Blocks until no other process holds it.
  bool acquire() {
    if (held_) return true;
    if (holders() == 0) {
      // One lock per keyring: the keyring's private runtime folder holds it.
      const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      auto folder = runtime && *runtime ? std::filesystem::path(runtime)
                                        : std::filesystem::temp_directory_path();
      int fd = ::open((folder / "bq-settings-key-test.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC,
                      0600);
      if (fd < 0) return false;
      if (::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        return false;
      }
      file() = fd;
    }
    ++holders();
    held_ = true;
    return true;
  }
  void release() {
    if (!held_) return;
    held_ = false;
    if (--holders() == 0) {
      ::close(file());
      file() = -1;
    }
  }

 private:
  static int& holders() {
    static int count = 0;
    return count;
  }
  static int& file() {
    static int fd = -1;
    return fd;
  }
  bool held_ = false;
};

// Settings reads and saves touch the stored key, so every shell test holds the
// lock and starts from an empty entry.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(key_lock_.acquire());
    ASSERT_TRUE(platform::credential_delete(std::string(settings_credential_service),
                                            std::string(fal_key_credential_user)))
        << "run inside with-keyring";
    root = folder_.path();
    // Tools such as cargo find their own files through HOME.
    env_.set("HOME", root.string());
    env_.set("XDG_CONFIG_HOME", (root / "config").string());
    env_.set("XDG_DATA_HOME", (root / "data").string());
    for (const char* name : {"DISABLE_UPDATE_CHECK", "DO_NOT_TRACK", "VELDTORN_NO_TELEMETRY",
                             "BRIGHTQUAY_MAKER_URL", "FAL_KEY"})
      env_.unset(name);
  }
  void TearDown() override {
    (void)platform::credential_delete(std::string(settings_credential_service),
                                      std::string(fal_key_credential_user));
    env_.restore();
    key_lock_.release();
  }

  std::filesystem::path settings_file() const {
    return root / "config" / "brightquay" / "settings.json";
  }

  std::filesystem::path root;

 private:
  bq::testing::TempFolder folder_;
  bq::testing::EnvOverrides env_;
  KeyEntryLock key_lock_;
};

}  // namespace bq::shell::testing
