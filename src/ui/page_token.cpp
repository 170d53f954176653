/*
 * Caches one token for the whole process; a failed first attempt is not retried.
 */
#include "ui/page_token.hpp"

#include "core/random.hpp"

namespace bq::ui {

const std::string& page_token() {
  static const std::string token = [] {
    auto made = core::random_token(32);
    return made ? std::move(*made) : std::string();
  }();
  return token;
}

}  // namespace bq::ui
