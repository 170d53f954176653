/*
 * Checks how settings travel between memory, the JSON file and the system credential store, which
 * holds the API key in place of the file. The fixture gives a test its own configuration folder
 * and an emptied key entry, then calls load_settings and save_settings and inspects both places.
 * Cases that need an unreachable store run in a child process instead, because they point the
 * session bus address elsewhere and must do so before anything has talked to the store. Those
 * children report their verdict through the exit code.
 */
#include "settings/settings.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/credential_store.hpp"
#include "shell/shell_env.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace bq {
namespace {

namespace fs = std::filesystem;

using bq::testing::read_file;

// Runs the command through the shell and gathers its standard output until fread returns 0. The
// exit status plays no part in the result, so a failed command shows up only through the text it
// did or did not print.
std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  while (auto got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

// Each test gets its own configuration folder and an empty key entry. The entry
// is one per keyring, so tests in parallel processes take turns.
class SettingsFile : public ::testing::Test {
 protected:
  // The lock comes first, because the delete at the end touches the entry that parallel test
  // processes share. FAL_KEY is unset since load_settings can take the key from it.
  void SetUp() override {
    ASSERT_TRUE(lock.acquire());
    env.set("XDG_CONFIG_HOME", config.string());
    env.unset("FAL_KEY");
    ASSERT_TRUE(platform::credential_delete(service, user)) << "run inside with-keyring";
  }
  void TearDown() override {
    (void)platform::credential_delete(service, user);
    env.restore();
    // Released last, so that the next process to get the lock finds the entry already deleted.
    lock.release();
  }
  // Spelled out by hand rather than taken from settings_path(), so that the tests also pin where
  // the file lives.
  fs::path file() const { return config / "brightquay" / "settings.json"; }
  // The temporary stream closes at the end of its statement, so the text is on disk when this
  // returns. Binary mode keeps the bytes as given.
  void write(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }

  const std::string service{settings_credential_service};
  const std::string user{fal_key_credential_user};
  // Must stay above config, which is initialised from it: members are set up in the order of their
  // declaration.
  bq::testing::TempFolder folder;
  fs::path config = folder.path();
  bq::testing::EnvOverrides env;
  shell::testing::KeyEntryLock lock;
};

TEST_F(SettingsFile, FirstStartGivesDefaultsAndCreatesOnlyTheFolder) {
  ::setenv("FAL_KEY", "env-key", 1);
  // With neither a file nor a stored key, the key comes from FAL_KEY. Loading makes the folder but
  // must not write a file yet.
  Settings settings = load_settings();
  Settings expected;
  expected.fal_key = "env-key";
  EXPECT_EQ(settings, expected);
  EXPECT_EQ(settings_path(), file());
  EXPECT_TRUE(fs::is_directory(file().parent_path()));
  EXPECT_FALSE(fs::exists(file()));
}

// A rewrite in place that was killed before it finished leaves a cut-short file
// and the copy of the old one in the data folder: the start puts the copy back.
// Temporaries that dead runs left beside the file go too.
TEST_F(SettingsFile, AnInterruptedRewriteIsUndoneAtTheNextStart) {
  bq::testing::TempFolder data;
  env.set("XDG_DATA_HOME", data.path().string());
  const std::string whole =
      R"({"fal_key": "", "inference_steps": 12, "recent_projects": ["/p"], "keys_dir": "~/k"})";
  // The first 20 characters end in the middle of a name, at "inf, and the appended text starts
  // with a quote. That closes the string as "inf" with no colon after it, so the file is not valid
  // JSON and cannot be loaded as it stands.
  write(std::string(whole.substr(0, 20)) + "\"recent_projects\": [\"/p\"], \"keys_dir\": \"~/k\"}");
  const auto copy = data.path() / "veldtorn" / "brightquay" / "interrupted-saves" / "settings.json";
  fs::create_directories(copy.parent_path());
  std::ofstream(copy, std::ios::binary) << whole;
  std::ofstream(file().parent_path() / ".settings.json.999999999.tmp") << "{";

  Settings settings = load_settings();
  EXPECT_EQ(settings.inference_steps, 12u);
  EXPECT_EQ(settings.recent_projects, std::vector<std::string>{"/p"});
  // Compared byte for byte: the copy comes back unchanged, not parsed and written out again. The
  // copy itself is then gone, so a later start has nothing to undo.
  EXPECT_EQ(bq::testing::read_file(file()), whole);
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(file().parent_path() / ".settings.json.999999999.tmp"));
}

TEST_F(SettingsFile, RejectedFilesAreIgnoredAsAWhole) {
  // Valid values that differ from the defaults. If a rejected file were read in part, they would
  // show up in the comparison with Settings() below.
  const std::string rest = R"("recent_projects": ["/p/one"], "android_keystore_path": "/k.jks")";
  // In order: inference_steps missing, fal_key missing, a null text, a fraction, a negative
  // number, 4294967296 (one past 32 bits), a number in quotes, a mixed list, a null list, a known
  // name given twice, a byte order mark, a second document after the first, and a list at the top
  // level.
  const std::string texts[] = {
      "{\"fal_key\": \"\", " + rest + "}",
      "{\"inference_steps\": 28, " + rest + "}",
      "{\"fal_key\": \"\", \"inference_steps\": 28, \"phone_style\": null, " + rest + "}",
      "{\"fal_key\": \"\", \"inference_steps\": 28.0, " + rest + "}",
      "{\"fal_key\": \"\", \"inference_steps\": -1, " + rest + "}",
      "{\"fal_key\": \"\", \"inference_steps\": 4294967296, " + rest + "}",
      "{\"fal_key\": \"\", \"inference_steps\": \"28\", " + rest + "}",
      "{\"fal_key\": \"\", \"inference_steps\": 28, \"recent_projects\": [\"/a\", 2]}",
      "{\"fal_key\": \"\", \"inference_steps\": 28, \"recent_projects\": null}",
      "{\"fal_key\": \"\", \"inference_steps\": 28, \"keys_dir\": \"a\", \"keys_dir\": \"b\"}",
      "\xEF\xBB\xBF{\"fal_key\": \"\", \"inference_steps\": 28, " + rest + "}",
      "{\"fal_key\": \"\", \"inference_steps\": 28, " + rest + "} {}",
      "[\"\", \"modern\", 28]",
  };
  for (const auto& text : texts) {
    // The parser must refuse the text and the loader must fall back to plain defaults, so both are
    // asked about the same text.
    EXPECT_FALSE(settings_from_json(text)) << text;
    write(text);
    EXPECT_EQ(load_settings(), Settings()) << text;
  }
}

TEST_F(SettingsFile, AcceptedFilesTakeTheirValuesAsTheyAre) {
  // The opposite of the rejected cases: space around the document, unknown names (even repeated
  // ones) and absent optional fields are fine. The 500 and the 5 below lie outside the 10 to 50
  // that the popup enforces, yet loading keeps them as they are.
  write(R"( {"inference_steps": 500, "unknown": {"deep": [1, {"x": null}]}, "unknown": 1,
            "fal_key": "", "recent_projects": ["/p/one", "/p/two"], "java_home": " /jdk "} )");
  Settings settings = load_settings();
  Settings expected;
  expected.inference_steps = 500;
  expected.recent_projects = {"/p/one", "/p/two"};
  expected.java_home = " /jdk ";
  EXPECT_EQ(settings, expected);
  auto five = settings_from_json(R"({"fal_key": "", "inference_steps": 5})");
  ASSERT_TRUE(five);
  EXPECT_EQ(five->inference_steps, 5u);
  EXPECT_EQ(five->phone_style, "modern smartphone");

  // The unknown key is gone after the next save.
  ASSERT_TRUE(save_settings(settings));
  EXPECT_EQ(read_file(file()).find("unknown"), std::string::npos);
}

TEST_F(SettingsFile, SavedBytesEqualPythonsPrettyDump) {
  Settings settings;
  // Set so that the comparison also proves the key is left out: the expected text has an empty
  // fal_key.
  settings.fal_key = "secret-not-in-file";
  settings.recent_projects = {"/home/me/Tövik", "/p/\"q\""};
  settings.last_backup_at = "2024-05-01 09:30";
  ASSERT_TRUE(save_settings(settings));
  const std::string expected = command_output(
      "python3 -c 'import json,sys; sys.stdout.write(json.dumps({\"fal_key\": \"\", "
      "\"phone_style\": \"modern smartphone\", \"inference_steps\": 28, \"recent_projects\": "
      "[\"/home/me/T\\u00f6vik\", \"/p/\\\"q\\\"\"], \"apple_identity\": \"\", "
      "\"provisioning_profile\": \"\", \"ios_short_version\": \"1.0\", "
      "\"android_keystore_path\": \"\", \"keys_dir\": \"\", \"last_backup_at\": \"2024-05-01 "
      "09:30\", \"last_backup_path\": \"\", \"java_home\": \"\"}, indent=2, "
      "ensure_ascii=False))'");
  EXPECT_EQ(read_file(file()), expected);
  // The same layout without Python: an empty list stays on one line as [], and no newline follows
  // the closing brace.
  EXPECT_EQ(*settings_to_json(Settings()),
            "{\n  \"fal_key\": \"\",\n  \"phone_style\": \"modern smartphone\",\n"
            "  \"inference_steps\": 28,\n  \"recent_projects\": [],\n  \"apple_identity\": \"\",\n"
            "  \"provisioning_profile\": \"\",\n  \"ios_short_version\": \"1.0\",\n"
            "  \"android_keystore_path\": \"\",\n  \"keys_dir\": \"\",\n"
            "  \"last_backup_at\": \"\",\n  \"last_backup_path\": \"\",\n  \"java_home\": \"\"\n}");
}

TEST_F(SettingsFile, TheKeyLivesInTheCredentialStore) {
  Settings settings;
  settings.fal_key = "fal-12345:abcdef";
  ASSERT_TRUE(save_settings(settings));
  EXPECT_FALSE(credential_store_problem());
  EXPECT_NE(read_file(file()).find("\"fal_key\": \"\""), std::string::npos);
  EXPECT_EQ(read_file(file()).find("fal-12345"), std::string::npos);
  // Asks a separate program, so the attributes under which the entry is filed are checked too, not
  // only that our own reading matches our own writing.
  EXPECT_EQ(command_output("secret-tool lookup service Brightquay user fal-api-key"),
            "fal-12345:abcdef");
  EXPECT_EQ(load_settings().fal_key, "fal-12345:abcdef");

  // A cleared key stays cleared, whatever FAL_KEY says.
  settings.fal_key.clear();
  ASSERT_TRUE(save_settings(settings));
  // Saving an empty key deletes the entry instead of storing an empty text. On the next load
  // FAL_KEY is set but not used; unlike at the first start, a settings file exists here.
  EXPECT_EQ(*platform::credential_get(service, user), std::nullopt);
  ::setenv("FAL_KEY", "env-key", 1);
  EXPECT_EQ(load_settings().fal_key, "");
}

TEST_F(SettingsFile, AKeyInAnOldFileMovesIntoTheStore) {
  write(R"({"fal_key": "old-key", "inference_steps": 30, "keys_dir": "/vault"})");
  // Loading alone does the move, with no save call: the key goes into the store, the file is
  // rewritten with an empty field, and the other values, such as the 30 steps, stay.
  Settings settings = load_settings();
  EXPECT_EQ(settings.fal_key, "old-key");
  EXPECT_EQ(settings.keys_dir, "/vault");
  EXPECT_EQ(*platform::credential_get(service, user), std::optional<std::string>("old-key"));
  auto on_disk = settings_from_json(read_file(file()));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->fal_key, "");
  EXPECT_EQ(on_disk->inference_steps, 30u);
}

TEST_F(SettingsFile, ARejectedFileIsCopiedAsideBeforeTheFirstSave) {
  // Well-formed JSON that is still rejected, because inference_steps is missing. The project list
  // in it is what the user would lose if the save simply overwrote the file.
  const std::string broken = R"({"fal_key": "", "recent_projects": ["/p/precious"]})";
  write(broken);
  Settings settings = load_settings();
  EXPECT_TRUE(settings.recent_projects.empty());
  settings.recent_projects = {"/p/new"};
  ASSERT_TRUE(save_settings(settings));
  // The second save finds a good file and must not make another copy, hence the count of 1 below.
  ASSERT_TRUE(save_settings(settings));

  int copies = 0;
  // The name of the copy has an ending the test does not know, so the folder is searched by
  // prefix.
  for (const auto& entry : fs::directory_iterator(file().parent_path())) {
    if (!entry.path().filename().string().starts_with("settings.json.unreadable-")) continue;
    ++copies;
    EXPECT_EQ(read_file(entry.path()), broken);
  }
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(load_settings().recent_projects, std::vector<std::string>{"/p/new"});
}

TEST_F(SettingsFile, AFolderPathThatIsNotTextWritesNothing) {
  Settings settings;
  // The byte FF never occurs in UTF-8, so the path cannot be written as JSON text. The save must
  // fail before it creates the file.
  settings.recent_projects = {"/p/\xFF"};
  EXPECT_FALSE(save_settings(settings));
  EXPECT_FALSE(fs::exists(file()));
}

// Not a fixture test: the child process that the death test starts runs this body
// again from the top, and nothing may reach the store before the bus is gone.
TEST(SettingsStore, AStoreThatRefusesKeepsTheKeyForTheSession) {
  // In this style the child starts the test binary afresh, so it inherits no open connection to
  // the store. The changed environment ends with the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 when the checks hold, 1 when one fails and 2 when the temporary folder
  // cannot be made. The bus address names a socket that does not exist, so the store refuses both
  // the move at load and the typed key at save. The problem must be reported both times, and the
  // typed key must stay in memory.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        std::string pattern = (fs::temp_directory_path() / "bq-settings-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::exit(2);
        ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
        const fs::path file = fs::path(pattern) / "brightquay" / "settings.json";
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary)
            << R"({"fal_key": "only-copy", "inference_steps": 28})";

        Settings settings = load_settings();
        // The file keeps the key while the store has not taken it.
        bool ok = settings.fal_key == "only-copy" && credential_store_problem().has_value() &&
                  read_file(file).find("only-copy") != std::string::npos;
        settings.fal_key = "typed-key";
        (void)save_settings(settings);
        ok = ok && credential_store_problem().has_value() && settings.fal_key == "typed-key";
        fs::remove_all(pattern);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The file's copy of the key outlives any number of saves and restarts while no
// store answers; a typed key never reaches the file, and clearing the key clears it.
TEST(SettingsStore, WithoutAStoreTheFileKeepsItsKeyAcrossSavesAndRestarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failed checks add up as bits in the exit code: 12, for instance, is 4 + 8, a typed key found
  // in the file and the old key lost. A 2 can also mean that the temporary folder could not be
  // made. Three rounds run in order: a save that changes only the projects, a save with a typed
  // key, and a save with a cleared key. load_settings between them plays the restart.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        std::string pattern = (fs::temp_directory_path() / "bq-settings-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::exit(2);
        ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
        const fs::path file = fs::path(pattern) / "brightquay" / "settings.json";
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary)
            << R"({"fal_key": "only-copy", "inference_steps": 28})";

        int failed = 0;
        Settings settings = load_settings();
        settings.recent_projects = {"/p/opened"};
        (void)save_settings(settings);
        if (load_settings().fal_key != "only-copy") failed |= 1;
        if (load_settings().recent_projects != settings.recent_projects) failed |= 2;

        settings = load_settings();
        settings.fal_key = "typed-key";
        (void)save_settings(settings);
        if (read_file(file).find("typed-key") != std::string::npos) failed |= 4;
        if (load_settings().fal_key != "only-copy") failed |= 8;

        settings = load_settings();
        settings.fal_key.clear();
        (void)save_settings(settings);
        if (read_file(file).find("only-copy") != std::string::npos) failed |= 16;
        fs::remove_all(pattern);
        std::exit(failed);
      },
      ::testing::ExitedWithCode(0), "");
}

// A key the store could not hand over at the start (the keyring not yet up) is
// still the user's: a later save, with the store answering again, must not take
// the empty field for a cleared key and delete it.
TEST(SettingsStore, AKeyThatCouldNotBeReadSurvivesTheNextSave) {
  // The child runs this line again before it copies the variable into a string, so the value is
  // known to be there.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "run inside with-keyring";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Stores a key over the working bus, then loads with a dead address, so the key arrives empty
  // along with a reported problem. The real address is put back before the save, which therefore
  // could delete the entry and must not. The bits are 1 for the failed read, 2 for the save, 4 for
  // the entry afterwards and 8 for the next load. A preparation step that fails exits with 2.
  EXPECT_EXIT(
      {
        // Only here, in the child: the parent holding the lock would block it.
        shell::testing::KeyEntryLock lock;
        if (!lock.acquire()) std::exit(2);
        const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        std::string pattern = (fs::temp_directory_path() / "bq-settings-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::exit(2);
        ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
        ::unsetenv("FAL_KEY");
        if (std::system("printf %s kept-key | secret-tool store --label=test service Brightquay "
                        "user fal-api-key") != 0)
          std::exit(2);

        int failed = 0;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        Settings settings = load_settings();
        if (!settings.fal_key.empty() || !credential_store_problem()) failed |= 1;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        settings.recent_projects = {"/p/opened"};
        if (!save_settings(settings)) failed |= 2;
        if (command_output("secret-tool lookup service Brightquay user fal-api-key") != "kept-key")
          failed |= 4;
        // The next start reads it again.
        if (load_settings().fal_key != "kept-key") failed |= 8;

        (void)std::system("secret-tool clear service Brightquay user fal-api-key");
        fs::remove_all(pattern);
        std::exit(failed);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace bq
