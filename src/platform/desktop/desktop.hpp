/*
 * Declares credential calls that read, save and remove a secret by service and user name, and
 * portal calls that read a colour scheme and report changes to it through a callback.
 */
#pragma once
// What the desktop module does, behind its entry table (desktop_module.hpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "platform/desktop_module.hpp"

namespace bq::platform::desktop {

Result<std::optional<std::string>> credential_get(const std::string& service,
                                                  const std::string& user);
Result<void> credential_set(const std::string& service, const std::string& user,
                            const std::string& secret);
// Fails when nothing was removed but a search still finds the entry.
Result<void> credential_delete(const std::string& service, const std::string& user);

std::optional<std::uint32_t> portal_color_scheme();
std::unique_ptr<PortalWatch> watch_portal_color_scheme(
    std::function<void(std::uint32_t scheme)> on_change);

}  // namespace bq::platform::desktop
