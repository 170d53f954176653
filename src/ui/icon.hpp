#pragma once
// The window icon, drawn at run time.
#include <array>
#include <cstdint>

namespace bq::ui {

inline constexpr int kIconSize = 64;

// 64 rows of 64 pixels, top to bottom and left to right, unpremultiplied RGBA.
std::array<uint8_t, kIconSize * kIconSize * 4> draw_window_icon();

}  // namespace bq::ui
