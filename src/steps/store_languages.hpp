#pragma once
// The ten store languages a project can list, and the names shown for codes.
#include <array>
#include <string>
#include <string_view>

namespace bq::steps {

struct StoreLanguage {
  std::string_view code;
  std::string_view name;
};

// The order of the add-language picker.
inline constexpr std::array<StoreLanguage, 10> STORE_LANGUAGES = {{
    {"ar-SA", "Arabic"},
    {"en-US", "English"},
    {"fr-FR", "French"},
    {"hi", "Hindi"},
    {"id", "Indonesian"},
    {"ms", "Malay"},
    {"sq", "Albanian"},
    {"tr", "Turkish"},
    {"ur", "Urdu"},
    {"zh-Hans", "Chinese (Simplified)"},
}};

// The table's name for the code (compared byte for byte), else the code itself.
std::string language_display_name(std::string_view code);

}  // namespace bq::steps
