#pragma once
// The operating system's credential store (the Secret Service on Linux): one
// secret per service name and user name.
#include <optional>
#include <string>

#include "core/error.hpp"

namespace bq::platform {

// The stored secret, nullopt when there is no entry; an Error when the store
// cannot be reached.
Result<std::optional<std::string>> credential_get(const std::string& service,
                                                  const std::string& user);
Result<void> credential_set(const std::string& service, const std::string& user,
                            const std::string& secret);
// Removing an entry that does not exist succeeds.
Result<void> credential_delete(const std::string& service, const std::string& user);

}  // namespace bq::platform
