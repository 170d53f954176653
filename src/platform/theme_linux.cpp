#include "platform/theme.hpp"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/text.hpp"
#include "platform/process.hpp"

namespace bq::platform {
namespace {

constexpr int portal_timeout_ms = 1000;
constexpr auto gsettings_timeout = std::chrono::seconds(2);

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";

// A color-scheme value, unwrapped from however many variants carry it.
std::optional<guint32> scheme_of(GVariant* value) {
  if (value == nullptr) return std::nullopt;
  g_variant_ref(value);
  while (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<guint32> scheme;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) scheme = g_variant_get_uint32(value);
  g_variant_unref(value);
  return scheme;
}

// The portal's color-scheme (0 no preference, 1 dark, 2 light), or none when
// the portal does not answer.
std::optional<guint32> portal_scheme(GDBusConnection* bus) {
  GError* error = nullptr;
  auto call = [&](const char* method) {
    return g_dbus_connection_call_sync(bus, portal_name, portal_path, settings_interface, method,
                                       g_variant_new("(ss)", appearance, "color-scheme"),
                                       G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
                                       portal_timeout_ms, nullptr, &error);
  };
  GVariant* reply = call("ReadOne");
  if (reply == nullptr) {
    // Portals before version 2 only have Read, which wraps the value once more.
    g_clear_error(&error);
    reply = call("Read");
  }
  g_clear_error(&error);
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  auto scheme = scheme_of(value);
  if (value != nullptr) g_variant_unref(value);
  g_variant_unref(reply);
  return scheme;
}

std::optional<bool> dark_of_scheme(std::optional<guint32> scheme) {
  if (scheme == 1u) return true;
  if (scheme == 2u) return false;
  return std::nullopt;
}

// The portal's answer: 1 dark, 2 light; 0 (no preference) and failures are none.
std::optional<bool> portal_prefers_dark() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  auto scheme = portal_scheme(bus);
  g_object_unref(bus);
  return dark_of_scheme(scheme);
}

bool is_prefer_dark(std::string_view text) {
  auto value = core::trim(text);
  return value == "'prefer-dark'" || value == "prefer-dark";
}

std::optional<bool> gsettings_prefers_dark() {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::string out;
    Exit exit;
  };
  auto shared = std::make_shared<Shared>();
  Command command;
  command.program = "gsettings";
  command.args = {"get", "org.gnome.desktop.interface", "color-scheme"};
  auto child = spawn_streaming(command, {.on_line =
                                             [shared](Stream stream, std::string line) {
                                               if (stream != Stream::out) return;
                                               std::lock_guard lock(shared->mutex);
                                               shared->out += line;
                                             },
                                         .on_exit =
                                             [shared](Exit exit) {
                                               std::lock_guard lock(shared->mutex);
                                               shared->exit = exit;
                                               shared->done = true;
                                               shared->ended.notify_all();
                                             }});
  if (!child) return std::nullopt;
  std::unique_lock lock(shared->mutex);
  if (!shared->ended.wait_for(lock, gsettings_timeout, [&] { return shared->done; })) {
    ::kill((*child)->pid(), SIGKILL);
    return std::nullopt;
  }
  if (!shared->exit.success()) return std::nullopt;
  return is_prefer_dark(shared->out);
}

// Where changes go; shared with the threads that report them, which may
// outlive the follower for a moment.
struct ChangeSink {
  std::mutex mutex;
  bool stopped = false;
  std::function<void(bool)> on_change;

  void deliver(bool dark) {
    std::lock_guard lock(mutex);
    if (!stopped) on_change(dark);
  }
  void stop() {
    std::lock_guard lock(mutex);
    stopped = true;
    on_change = nullptr;
  }
};

class Follower final : public SystemThemeFollower {
 public:
  explicit Follower(std::function<void(bool)> on_change) : m_sink(std::make_shared<ChangeSink>()) {
    m_sink->on_change = std::move(on_change);
  }

  ~Follower() override {
    m_sink->stop();
    if (m_child) ::kill(m_child->pid(), SIGTERM);
    if (m_thread.joinable()) {
      g_main_loop_quit(m_loop);
      m_thread.join();
    }
    if (m_subscription != 0) g_dbus_connection_signal_unsubscribe(m_bus, m_subscription);
    if (m_bus != nullptr) {
      g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
      g_object_unref(m_bus);
    }
    if (m_loop != nullptr) g_main_loop_unref(m_loop);
    if (m_context != nullptr) g_main_context_unref(m_context);
  }

  // Subscribes on a main loop of its own; false when no portal answers.
  bool follow_portal() {
    GError* error = nullptr;
    // A private connection: its signals are dispatched on this follower's
    // context, and it closes with the follower.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr)
      m_bus = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    g_free(address);
    g_clear_error(&error);
    if (m_bus == nullptr || !portal_scheme(m_bus)) return false;
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    g_main_context_push_thread_default(m_context);
    m_subscription = g_dbus_connection_signal_subscribe(
        m_bus, portal_name, settings_interface, "SettingChanged", portal_path, appearance,
        G_DBUS_SIGNAL_FLAGS_NONE, &Follower::on_setting_changed, m_sink.get(), nullptr);
    g_main_context_pop_thread_default(m_context);
    m_thread = std::thread([this] {
      g_main_context_push_thread_default(m_context);
      g_main_loop_run(m_loop);
      g_main_context_pop_thread_default(m_context);
    });
    return true;
  }

  // One child for the whole following; each line it prints is a change.
  void follow_gsettings() {
    Command command;
    command.program = "gsettings";
    command.args = {"monitor", "org.gnome.desktop.interface", "color-scheme"};
    auto child = spawn_streaming(command, {.on_line =
                                               [sink = m_sink](Stream stream, std::string line) {
                                                 if (stream != Stream::out) return;
                                                 // "color-scheme: 'prefer-dark'"
                                                 std::string_view value = line;
                                                 if (auto colon = value.find(": ");
                                                     colon != std::string_view::npos)
                                                   value.remove_prefix(colon + 2);
                                                 sink->deliver(is_prefer_dark(value));
                                               },
                                           .on_exit = [](Exit) {}});
    if (child) m_child = std::move(*child);
  }

 private:
  // Runs on the follower's thread, which the destructor joins before the sink
  // could go.
  static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer data) {
    auto* sink = static_cast<ChangeSink*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar *space = nullptr, *key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    bool ours = g_str_equal(space, appearance) && g_str_equal(key, "color-scheme");
    auto scheme = ours ? scheme_of(value) : std::nullopt;
    if (value != nullptr) g_variant_unref(value);
    if (!scheme) return;
    // No preference on the portal: GNOME's own setting decides, as at start.
    auto dark = dark_of_scheme(scheme);
    sink->deliver(dark ? *dark : gsettings_prefers_dark().value_or(false));
  }

  std::shared_ptr<ChangeSink> m_sink;
  std::unique_ptr<StreamingChild> m_child;
  GDBusConnection* m_bus = nullptr;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  guint m_subscription = 0;
  std::thread m_thread;
};

}  // namespace

std::unique_ptr<SystemThemeFollower> follow_system_theme(std::function<void(bool dark)> on_change) {
  auto follower = std::make_unique<Follower>(std::move(on_change));
  if (!follower->follow_portal()) follower->follow_gsettings();
  return follower;
}

bool system_prefers_dark() {
  if (auto dark = portal_prefers_dark()) return *dark;
  return gsettings_prefers_dark().value_or(false);
}

}  // namespace bq::platform
