#pragma once
// The text-to-image service that draws device frames: the prompt, the request
// and its reply, and the download of the picture. Blocking: call these from
// the blocking pool.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace bq::screenshots {

// BRIGHTQUAY_FAL_URL (the part before "/fal-ai/"), else the service's public
// host; no trailing "/". Plain http is refused for any host but loopback.
[[nodiscard]] Result<std::string> frame_service_url();

std::string ai_frame_prompt(std::string_view theme, std::string_view device, std::uint32_t n,
                            std::uint32_t m);

// The compact JSON body, keys in the service's documented order.
std::string frame_request_body(std::string_view prompt, std::uint32_t width, std::uint32_t height,
                               std::uint32_t inference_steps);

// POSTs the body to `base` + "/fal-ai/flux/dev" with the key; the URL of the
// first generated image.
[[nodiscard]] Result<std::string> request_frame(const std::string& base, const std::string& key,
                                                const std::string& body);

inline constexpr std::size_t max_frame_bytes = 50u * 1024 * 1024;

// GETs the picture without the service's key. Only https, or http to this
// machine; at most max_frame_bytes.
[[nodiscard]] Result<std::string> download_frame(const std::string& url);

// "401 Unauthorized": the status and its standard reason phrase, when it has one.
std::string status_with_reason(long status);

}  // namespace bq::screenshots
