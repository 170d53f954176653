#pragma once
// Environment variables set or unset for one test and put back afterwards.
#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bq::testing {

class ScopedEnv {
 public:
  // No value unsets the variable.
  ScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name)) {
    if (const char* old = std::getenv(m_name.c_str())) m_old = old;
    set(value);
  }
  ~ScopedEnv() { set(m_old); }
  // A later change; the value from before the first still comes back at the end.
  void set(const std::optional<std::string>& value) {
    if (value)
      ::setenv(m_name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(m_name.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// Several variables changed for one test; restore() (or the end of the object)
// puts them back, the last change first.
class EnvOverrides {
 public:
  EnvOverrides() = default;
  EnvOverrides(const EnvOverrides&) = delete;
  EnvOverrides& operator=(const EnvOverrides&) = delete;
  ~EnvOverrides() { restore(); }

  void set(std::string name, const std::string& value) {
    m_changes.push_back(std::make_unique<ScopedEnv>(std::move(name), value));
  }
  void unset(std::string name) {
    m_changes.push_back(std::make_unique<ScopedEnv>(std::move(name), std::nullopt));
  }
  void restore() {
    while (!m_changes.empty()) m_changes.pop_back();
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> m_changes;
};

}  // namespace bq::testing
