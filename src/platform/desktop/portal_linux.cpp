// The desktop portal's color-scheme through GIO, inside the desktop module.
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/desktop/desktop.hpp"

namespace bq::platform::desktop {
namespace {

constexpr int portal_timeout_ms = 1000;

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

class Watch final : public PortalWatch {
 public:
  explicit Watch(std::function<void(std::uint32_t)> on_change)
      : m_on_change(std::move(on_change)) {}

  ~Watch() override {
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
  bool start() {
    GError* error = nullptr;
    // A private connection: its signals are dispatched on this watch's
    // context, and it closes with the watch.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr)
      m_bus = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    g_free(address);
    g_clear_error(&error);
    if (m_bus == nullptr) return false;
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    g_main_context_push_thread_default(m_context);
    m_subscription = g_dbus_connection_signal_subscribe(
        m_bus, portal_name, settings_interface, "SettingChanged", portal_path, appearance,
        G_DBUS_SIGNAL_FLAGS_NONE, &Watch::on_setting_changed, this, nullptr);
    g_main_context_pop_thread_default(m_context);
    // The subscription's match rule goes to the bus without an answer; the
    // portal's answer below comes after the bus has taken it (it handles one
    // connection's messages in order), so no change announced once this watch
    // is returned can pass it by.
    if (!portal_scheme(m_bus)) return false;
    // No exception leaves the module: a thread that cannot start is a watch
    // that cannot follow.
    try {
      m_thread = std::thread([this] {
        g_main_context_push_thread_default(m_context);
        g_main_loop_run(m_loop);
        g_main_context_pop_thread_default(m_context);
      });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

 private:
  // Runs on the watch's thread, which the destructor joins first.
  static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer data) {
    auto* self = static_cast<Watch*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar *space = nullptr, *key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    bool ours = g_str_equal(space, appearance) && g_str_equal(key, "color-scheme");
    auto scheme = ours ? scheme_of(value) : std::nullopt;
    if (value != nullptr) g_variant_unref(value);
    if (scheme) self->m_on_change(*scheme);
  }

  std::function<void(std::uint32_t)> m_on_change;
  GDBusConnection* m_bus = nullptr;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  guint m_subscription = 0;
  std::thread m_thread;
};

}  // namespace

std::optional<std::uint32_t> portal_color_scheme() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  auto scheme = portal_scheme(bus);
  g_object_unref(bus);
  return scheme;
}

std::unique_ptr<PortalWatch> watch_portal_color_scheme(
    std::function<void(std::uint32_t scheme)> on_change) {
  auto watch = std::make_unique<Watch>(std::move(on_change));
  if (!watch->start()) return nullptr;
  return watch;
}

}  // namespace bq::platform::desktop
