#pragma once
// The settings dialog of AI screenshot generation: the image service's key, the
// device style and the inference steps, each saved as it is typed.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "ui/element.hpp"

namespace bq::ui {
class Cx;
}

namespace bq {

struct SettingsPopupProps {
  std::function<void()> on_close;
};

// Needs the `ui::Signal<Settings>` context that App provides.
ui::Element SettingsPopup(ui::Cx& cx, const SettingsPopupProps& props);

// The steps field: an unsigned 32-bit decimal (one leading "+" allowed), clamped
// to 10..50; none when it does not parse.
std::optional<std::uint32_t> inference_steps_entry(std::string_view text);

}  // namespace bq
