// The Secret Service through libsecret, inside the desktop module.
#include <libsecret/secret.h>

#include <fmt/core.h>

#include "platform/desktop/desktop.hpp"

namespace bq::platform::desktop {
namespace {

const SecretSchema* credential_schema() {
  // Matched by the two attributes alone, so an entry made with secret-tool is found too.
  static const SecretSchema schema = {"com.brightquay.Credential",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

std::unexpected<Error> store_failure(const char* what, GError* error) {
  std::string message = fmt::format("credential store: could not {}: {}", what,
                                    error != nullptr ? error->message : "unknown error");
  g_clear_error(&error);
  return fail(std::move(message));
}

// The Secret Service holds attributes as UTF-8 text only.
Result<void> check_names(const std::string& service, const std::string& user) {
  if (!g_utf8_validate(service.data(), static_cast<gssize>(service.size()), nullptr) ||
      !g_utf8_validate(user.data(), static_cast<gssize>(user.size()), nullptr))
    return fail("credential store: the service and user names must be UTF-8 text");
  return {};
}

// Whether an entry of these names is still in the store, locked ones included;
// asked without unlocking anything, so no prompt comes up.
Result<bool> entry_remains(const std::string& service, const std::string& user) {
  GError* error = nullptr;
  GList* found =
      secret_password_search_sync(credential_schema(), SECRET_SEARCH_ALL, nullptr, &error,
                                  "service", service.c_str(), "user", user.c_str(), nullptr);
  if (error != nullptr) {
    g_list_free_full(found, g_object_unref);
    return store_failure("look for the entry", error);
  }
  const bool remains = found != nullptr;
  g_list_free_full(found, g_object_unref);
  return remains;
}

// libsecret answers for an entry in a locked keyring that was not unlocked (the
// prompt dismissed, or no prompt possible) as for no entry at all; that is
// an error here, so that nobody takes a stored secret for a missing one.
Result<void> check_not_left_locked(const char* what, const std::string& service,
                                   const std::string& user) {
  auto remains = entry_remains(service, user);
  if (!remains) return std::unexpected(remains.error());
  if (*remains)
    return fail(fmt::format("credential store: could not {}: the keyring is locked", what));
  return {};
}

}  // namespace

Result<std::optional<std::string>> credential_get(const std::string& service,
                                                  const std::string& user) {
  if (auto names = check_names(service, user); !names) return std::unexpected(names.error());
  GError* error = nullptr;
  SecretValue* value =
      secret_password_lookup_binary_sync(credential_schema(), nullptr, &error, "service",
                                         service.c_str(), "user", user.c_str(), nullptr);
  if (error != nullptr) return store_failure("read the entry", error);
  if (value == nullptr) {
    if (auto unlocked = check_not_left_locked("read the entry", service, user); !unlocked)
      return std::unexpected(unlocked.error());
    return std::optional<std::string>();
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string secret(bytes, length);
  secret_value_unref(value);
  return std::optional<std::string>(std::move(secret));
}

Result<void> credential_set(const std::string& service, const std::string& user,
                            const std::string& secret) {
  if (auto names = check_names(service, user); !names) return names;
  // The binary form keeps every byte of the secret, a NUL included.
  SecretValue* value =
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  std::string label = fmt::format("{} {}", service, user);
  GError* error = nullptr;
  gboolean stored = secret_password_store_binary_sync(
      credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
      "service", service.c_str(), "user", user.c_str(), nullptr);
  secret_value_unref(value);
  if (!stored || error != nullptr) return store_failure("save the entry", error);
  return {};
}

Result<void> credential_delete(const std::string& service, const std::string& user) {
  if (auto names = check_names(service, user); !names) return names;
  GError* error = nullptr;
  gboolean removed = secret_password_clear_sync(credential_schema(), nullptr, &error, "service",
                                                service.c_str(), "user", user.c_str(), nullptr);
  if (error != nullptr) return store_failure("delete the entry", error);
  // Nothing removed: there was no entry, or it is locked away.
  if (!removed) return check_not_left_locked("delete the entry", service, user);
  return {};
}

}  // namespace bq::platform::desktop
