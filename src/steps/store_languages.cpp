/*
 * Finds a code's display name by scanning STORE_LANGUAGES: "hi" gives "Hindi", while "de-DE",
 * absent from the table, comes back unchanged.
 */
#include "steps/store_languages.hpp"

namespace bq::steps {

std::string language_display_name(std::string_view code) {
  for (const auto& language : STORE_LANGUAGES)
    if (language.code == code) return std::string(language.name);
  return std::string(code);
}

}  // namespace bq::steps
