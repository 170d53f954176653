/*
 * Checks the dark preference, asked once with system_prefers_dark() or followed with
 * follow_system_theme(), against two replaced sources: a gsettings script on PATH and a desktop
 * portal on the session bus. FakePortal owns the portal's bus name and answers from its own
 * thread, while Changes queues what a follower reports so that the test can take it in order.
 * Tests without a portal point the bus address at a socket in a fresh folder; those with one are
 * skipped when the name cannot be had. The environment has to be set up before the theme code is
 * called.
 */
#include "platform/theme.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace bq::platform {
namespace {

// Without a session bus the portal cannot answer, so the gsettings fallback decides.
TEST(Theme, FallsBackToGsettingsAndElseToLight) {
  testing::TempFolder tmp;
  testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string());
  // Only the test's own folder is searched, so an installed gsettings cannot answer; the scripts
  // get by with bash builtins.
  testing::ScopedEnv path("PATH", (tmp / "bin").string());
  struct Case {
    // nullopt leaves no gsettings to find at all. Dark takes both the prefer-dark text and a
    // successful exit: the fourth case prints it but exits with 1, and so counts as light.
    std::optional<std::string> gsettings_body;
    bool dark;
  } cases[] = {
      {"echo \"'prefer-dark'\"", true},
      {"echo \"'default'\"", false},
      {"echo \"'prefer-light'\"", false},
      {"echo \"'prefer-dark'\"; exit 1", false},
      {"echo \"No such schema\" >&2; exit 1", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(tmp / "bin");
    std::filesystem::create_directories(tmp / "bin");
    if (c.gsettings_body) testing::write_script(tmp / "bin" / "gsettings", *c.gsettings_body);
    EXPECT_EQ(system_prefers_dark(), c.dark) << c.gsettings_body.value_or("(no gsettings)");
  }
}

// A stand-in desktop portal on the session bus, answering from its own thread.
class FakePortal {
 public:
  // read_one answers both methods; read_only refuses ReadOne, so that the caller has to turn to
  // the older Read.
  enum class Api { read_one, read_only };

  // GDBus delivers calls to the context that is the thread default when the object is registered,
  // so m_context is pushed first and m_thread runs that same context later. Without a bus address,
  // a connection or the name, ready() stays false and no thread is started.
  FakePortal(Api api, guint32 scheme) : m_api(api), m_scheme(scheme) {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr) return;
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    g_main_context_push_thread_default(m_context);
    // A private connection instead of the shared one from g_bus_get, so the portal can close it
    // without touching the connection of other code in this process.
    m_bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (m_bus != nullptr) {
      m_node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.portal.Settings'>"
          "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='v' direction='out'/></method>"
          "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='v' direction='out'/></method>"
          "</interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, nullptr, nullptr, {}};
      m_object =
          g_dbus_connection_register_object(m_bus, "/org/freedesktop/portal/desktop",
                                            m_node->interfaces[0], &vtable, this, nullptr, nullptr);
      // The test programs share one session bus and run side by side: while another
      // one's portal holds the name, wait for it to let go rather than skip.
      for (int attempt = 0; attempt < 250 && !m_ready; ++attempt) {
        // 250 attempts with 20 ms between them wait about five seconds for the name, besides the
        // time of the calls.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The flag 4 asks the bus not to queue this connection, so a taken name is answered with 3
        // at once and the loop does the waiting.
        GVariant* owned = g_dbus_connection_call_sync(
            m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (owned == nullptr) break;
        guint32 reply = 0;
        g_variant_get(owned, "(u)", &reply);
        g_variant_unref(owned);
        // 1 means that this connection now owns the name.
        m_ready = reply == 1;
        if (reply != 3) break;  // 3: another connection owns it
      }
    }
    // Pushing a context also acquires it for the thread, so this thread has to let go before
    // m_thread can take it over.
    g_main_context_pop_thread_default(m_context);
    if (m_ready)
      m_thread = std::thread([this] {
        g_main_context_push_thread_default(m_context);
        g_main_loop_run(m_loop);
        g_main_context_pop_thread_default(m_context);
      });
  }
  ~FakePortal() {
    // The thread ends before anything is released, so no on_call can run on a portal half taken
    // down. The constructor may have stopped early, hence the check before each release.
    if (m_thread.joinable()) {
      g_main_loop_quit(m_loop);
      m_thread.join();
    }
    if (m_bus != nullptr) {
      if (m_object != 0) g_dbus_connection_unregister_object(m_bus, m_object);
      g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
      g_object_unref(m_bus);
    }
    if (m_node != nullptr) g_dbus_node_info_unref(m_node);
    if (m_loop != nullptr) g_main_loop_unref(m_loop);
    if (m_context != nullptr) g_main_context_unref(m_context);
  }
  bool ready() const { return m_ready; }
  int calls() const { return m_calls; }
  // What the real portal sends when the desktop's setting changes.
  void announce(const char* space, const char* key, guint32 scheme) {
    g_dbus_connection_emit_signal(m_bus, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", space, key, g_variant_new_uint32(scheme)),
                                  nullptr);
    // Emitting only queues the signal; the flush sends it out before announce() returns.
    g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    ++self->m_calls;
    const gchar *space = nullptr, *key = nullptr;
    // &s lends pointers into parameters, so neither text is freed, and both last only as long as
    // it does.
    g_variant_get(parameters, "(&s&s)", &space, &key);
    bool asked_right =
        g_str_equal(space, "org.freedesktop.appearance") && g_str_equal(key, "color-scheme");
    bool read_one = g_str_equal(method, "ReadOne");
    if (!asked_right || (read_one && self->m_api == Api::read_only)) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownMethod", "not here");
      return;
    }
    GVariant* value = g_variant_new_uint32(self->m_scheme);
    // The old Read wraps the value in one more variant.
    if (!read_one) value = g_variant_new_variant(value);
    // With scheme 1, ReadOne answers (<uint32 1>) and Read (<<uint32 1>>). The new variants are
    // floating and taken over by the calls they are passed to, so nothing is released here.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }

  Api m_api;
  guint32 m_scheme;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  GDBusConnection* m_bus = nullptr;
  GDBusNodeInfo* m_node = nullptr;
  guint m_object = 0;
  bool m_ready = false;
  // Counted on the portal's thread and read by the test's.
  std::atomic<int> m_calls = 0;
  std::thread m_thread;
};

TEST(Theme, PortalAnswersBeforeGsettings) {
  testing::TempFolder tmp;
  testing::ScopedEnv path("PATH", (tmp / "bin").string());
  // For schemes 1 (dark) and 2 (light) the gsettings script says the opposite, so an answer from
  // the wrong source shows up.
  struct Case {
    FakePortal::Api api;
    guint32 scheme;
    std::string gsettings;
    bool dark;
  } cases[] = {
      {FakePortal::Api::read_one, 1, "'default'", true},
      {FakePortal::Api::read_one, 2, "'prefer-dark'", false},
      {FakePortal::Api::read_one, 0, "'prefer-dark'", true},  // no preference: ask gsettings
      {FakePortal::Api::read_only, 1, "'default'", true},
      {FakePortal::Api::read_only, 2, "'prefer-dark'", false},
  };
  for (const auto& c : cases) {
    // One portal for each case: the previous one is destroyed at the end of the loop body, which
    // gives the bus name free for this one.
    FakePortal portal(c.api, c.scheme);
    if (!portal.ready()) GTEST_SKIP() << "needs a session bus (dbus-run-session)";
    std::filesystem::remove_all(tmp / "bin");
    testing::write_script(tmp / "bin" / "gsettings", "echo \"" + c.gsettings + "\"");
    EXPECT_EQ(system_prefers_dark(), c.dark) << c.scheme << " " << c.gsettings;
    // With scheme 0 the result would be the same without a portal, so only the count shows that it
    // was asked first.
    EXPECT_GE(portal.calls(), 1);
  }
}

// The changes a follower reports, as they come from its thread.
class Changes {
 public:
  // The sink captures this, so a Changes is declared before its follower and destroyed after it.
  std::function<void(bool)> sink() {
    return [this](bool dark) {
      std::lock_guard lock(m_mutex);
      m_seen.push_back(dark ? "dark" : "light");
      m_changed.notify_all();
    };
  }
  // The next one within a few seconds, or "none".
  std::string next() {
    std::unique_lock lock(m_mutex);
    // Compares positions instead of waiting for a fresh notification, so changes that came before
    // this call are handed out at once, each one once and in order.
    if (!m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_taken < m_seen.size(); }))
      return "none";
    return m_seen[m_taken++];
  }
  size_t count() {
    std::lock_guard lock(m_mutex);
    return m_seen.size();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_seen;
  size_t m_taken = 0;
};

bool process_gone_within(pid_t pid, std::chrono::milliseconds time) {
  auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) {
    // Signal 0 only tests whether the pid exists. A child that has exited but was not reaped still
    // counts, so success also needs somebody to have reaped it.
    if (::kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Without a portal, one `gsettings monitor` child reports every change for as
// long as the follower lives, and goes with it.
TEST(ThemeFollower, WithoutThePortalOneGsettingsMonitorReportsChanges) {
  testing::TempFolder tmp;
  testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string());
  // The script needs sleep, so the system folders are on PATH too; the test's folder comes first
  // and its gsettings wins.
  testing::ScopedEnv path("PATH", (tmp / "bin").string() + ":/usr/bin:/bin");
  auto log = tmp / "gsettings.log";
  // Each start logs its pid and arguments before anything else, and one without "monitor" then
  // fails. exec lets sleep keep the logged pid, so that is the process which has to disappear with
  // the follower.
  testing::write_script(tmp / "bin" / "gsettings", "echo \"$$ $*\" >> " + log.string() +
                                                       "\n"
                                                       "[ \"$1\" = monitor ] || exit 1\n"
                                                       "echo \"color-scheme: 'prefer-dark'\"\n"
                                                       "echo \"color-scheme: 'default'\"\n"
                                                       "exec sleep 60");
  Changes changes;
  auto follower = follow_system_theme(changes.sink());
  ASSERT_TRUE(follower);
  EXPECT_EQ(changes.next(), "dark");
  EXPECT_EQ(changes.next(), "light");

  // Read after both changes have arrived, when the script is sure to have written its log line.
  std::ifstream in(log);
  std::string pid, args;
  in >> pid;
  std::getline(in, args);
  // The leading space is where reading the pid stopped.
  EXPECT_EQ(args, " monitor org.gnome.desktop.interface color-scheme");
  std::string more;
  EXPECT_FALSE(std::getline(in, more)) << "a second child: " << more;

  follower.reset();
  // Two seconds are far less than the script's 60, so the child must have been ended and not just
  // run out.
  EXPECT_TRUE(process_gone_within(std::stoi(pid), std::chrono::seconds(2)));
}

// With the portal, its SettingChanged signal carries the changes and no
// child is started; "no preference" leaves the choice to GNOME's setting.
TEST(ThemeFollower, ThePortalsSignalCarriesChangesWithoutAChild) {
  testing::TempFolder tmp;
  testing::ScopedEnv path("PATH", (tmp / "bin").string());
  auto log = tmp / "gsettings.log";
  // Says prefer-dark whatever it is asked, and each start writes the log, so a missing log proves
  // that no child ran.
  testing::write_script(tmp / "bin" / "gsettings",
                        "echo \"$*\" >> " + log.string() + "; echo \"'prefer-dark'\"");
  // Begins with 2, light, so that the first announced 1 is a real change.
  FakePortal portal(FakePortal::Api::read_one, 2);
  if (!portal.ready()) GTEST_SKIP() << "needs a session bus (dbus-run-session)";
  Changes changes;
  auto follower = follow_system_theme(changes.sink());
  ASSERT_TRUE(follower);
  EXPECT_FALSE(std::filesystem::exists(log)) << "no child while the portal answers";

  portal.announce("org.freedesktop.appearance", "color-scheme", 1);
  EXPECT_EQ(changes.next(), "dark");
  // Other settings are not the theme.
  portal.announce("org.freedesktop.appearance", "contrast", 1);
  // The right key under another namespace: both have to match.
  portal.announce("org.gnome.desktop.interface", "color-scheme", 2);
  portal.announce("org.freedesktop.appearance", "color-scheme", 2);
  EXPECT_EQ(changes.next(), "light");
  EXPECT_FALSE(std::filesystem::exists(log));
  // 0 sends the follower to gsettings, whose script says prefer-dark, so the theme goes from light
  // to dark and the log may exist from here on.
  portal.announce("org.freedesktop.appearance", "color-scheme", 0);
  EXPECT_EQ(changes.next(), "dark");  // GNOME's setting: prefer-dark
  follower.reset();
  // Counted after reset(), so a larger number later could only come from the follower that is
  // gone; the sleep gives a late report time to show.
  size_t seen = changes.count();
  portal.announce("org.freedesktop.appearance", "color-scheme", 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(changes.count(), seen) << "a change after the follower went";
}

// A change the portal announces as soon as the follower is there reaches it:
// the follower has subscribed on the bus by the time it is returned.
TEST(ThemeFollower, AChangeRightAfterTheStartIsNotLost) {
  testing::TempFolder tmp;
  testing::ScopedEnv path("PATH", (tmp / "bin").string());
  FakePortal portal(FakePortal::Api::read_one, 2);
  if (!portal.ready()) GTEST_SKIP() << "needs a session bus (dbus-run-session)";
  // A gap between subscribing and returning might be missed in a single start, so it is tried 40
  // times. The portal's stored scheme stays 2, which makes the announced 1 a change for each new
  // follower.
  for (int round = 0; round < 40; ++round) {
    Changes changes;
    auto follower = follow_system_theme(changes.sink());
    ASSERT_TRUE(follower);
    portal.announce("org.freedesktop.appearance", "color-scheme", 1);
    ASSERT_EQ(changes.next(), "dark") << "round " << round;
  }
}

}  // namespace
}  // namespace bq::platform
