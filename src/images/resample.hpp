#pragma once
// Our own separable Lanczos3 resampler, for enlargements (libvips enlarges with
// another kernel whatever it is asked for). Pure C++: no image library needed.
#include "images/image_ops.hpp"

namespace bq::images::detail {

// The `window` part of `image` resized to width × height: each output pixel is
// the Lanczos3-weighted mean of the input pixels around its centre (the kernel
// widened by the shrink factor on an axis that shrinks), weights normalised over
// the pixels inside the image. Alpha is premultiplied while mixing. The window
// must lie inside width × height.
RgbaImage resample_lanczos3(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                            const ResizeWindow& window);

}  // namespace bq::images::detail
