#include "platform/theme.hpp"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/text.hpp"
#include "platform/process.hpp"

namespace bq::platform {
namespace {

constexpr int portal_timeout_ms = 1000;
constexpr auto gsettings_timeout = std::chrono::seconds(2);

// The portal's answer: 1 dark, 2 light; 0 (no preference) and failures are none.
std::optional<bool> portal_prefers_dark() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  auto call = [&](const char* method) {
    return g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", method,
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, portal_timeout_ms, nullptr, &error);
  };
  GVariant* reply = call("ReadOne");
  if (reply == nullptr) {
    // Portals before version 2 only have Read, which wraps the value once more.
    g_clear_error(&error);
    reply = call("Read");
  }
  g_clear_error(&error);
  g_object_unref(bus);
  if (reply == nullptr) return std::nullopt;

  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<bool> answer;
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    guint32 scheme = g_variant_get_uint32(value);
    if (scheme == 1) answer = true;
    if (scheme == 2) answer = false;
  }
  if (value != nullptr) g_variant_unref(value);
  g_variant_unref(reply);
  return answer;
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
  auto value = std::string(core::trim(shared->out));
  return value == "'prefer-dark'" || value == "prefer-dark";
}

}  // namespace

bool system_prefers_dark() {
  if (auto dark = portal_prefers_dark()) return *dark;
  return gsettings_prefers_dark().value_or(false);
}

}  // namespace bq::platform
