/*
 * Gets a generated device frame over HTTP in separate steps: the texts built here become a prompt
 * and a JSON body, a POST returns the address of the picture, and a second request fetches its
 * bytes. No state is kept between the steps, so the caller passes each result on to the next.
 * Failures come back as error values whose text tells which step went wrong.
 */
#include "screenshots/frame_service.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/links.hpp"
#include "net/http.hpp"
#include "net/http_status.hpp"

namespace bq::screenshots {

namespace {

constexpr std::string_view default_service_url = "https://fal.run";

}  // namespace

Result<std::string> frame_service_url() {
  return core::service_base("BRIGHTQUAY_FAL_URL", default_service_url);
}

std::string status_with_reason(long status) {
  // A status without a standard phrase gives an empty reason and is shown as the bare number,
  // without a trailing space.
  auto reason = net::reason_phrase(status);
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

std::string ai_frame_prompt(std::string_view theme, std::string_view device, std::uint32_t n,
                            std::uint32_t m) {
  std::string consistency;
  // A single frame has nothing to match, so the text stays empty and the prompt ends after
  // "marketing material." With n = 2 and m = 3 it adds "This is frame 2 of 3 in a set", with its
  // own leading space.
  if (m >= 2)
    consistency = fmt::format(
        " This is frame {} of {} in a set. ALL frames MUST share the exact same visual theme: same "
        "background style, same color palette, same decorative elements, same lighting and mood.",
        n, m);
  // The flat #808080 screen matters to later code: find_grey_screen looks for grey pixels to place
  // the screenshot. Its channels sum to 384, inside the 273 to 510 range that is_grey accepts,
  // which leaves room for shades that come out slightly off.
  return fmt::format(
      "Generate a beautiful app store screenshot presentation frame. Show a {} device in a "
      "front-facing view, centered in the image. The device screen area must be filled with a "
      "perfectly uniform solid grey color exactly #808080 with absolutely no texture, gradient, "
      "reflections, or content inside it \u2014 just a flat solid grey rectangle with crisp sharp "
      "edges. The background around the device should be themed in the style of: {}. Make the "
      "background beautiful, decorative, and eye-catching. The device frame/bezel should look "
      "realistic and premium. High quality, photorealistic, app store marketing material.{}",
      device, theme, consistency);
}

std::string frame_request_body(std::string_view prompt, std::uint32_t width, std::uint32_t height,
                               std::uint32_t inference_steps) {
  // The ordered type keeps keys in the order of insertion; plain nlohmann::json would sort them by
  // name.
  nlohmann::ordered_json body;
  body["prompt"] = std::string(prompt);
  body["image_size"] = {{"width", width}, {"height", height}};
  body["num_inference_steps"] = inference_steps;
  body["guidance_scale"] = 3.5f;
  body["num_images"] = 1;
  body["output_format"] = "png";
  // Compact output. Invalid UTF-8 in the prompt becomes the replacement character; with the
  // default handler dump would throw, and nothing here catches that.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> request_frame(const std::string& base, const std::string& key,
                                  const std::string& body) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = base + "/fal-ai/flux/dev";
  request.headers = {{"Authorization", "Key " + key}, {"Content-Type", "application/json"}};
  request.body = body;
  auto response = net::send(request);
  if (!response) return fail(fmt::format("HTTP request failed: {}", response.error().message));
  if (!response->ok())
    return fail(fmt::format("API returned {}: {}", status_with_reason(response->status),
                            net::body_text(*response)));
  std::string url;
  // Covers malformed JSON, a missing "images" or "url" and a url that is not a string: the library
  // throws for each, and the catch turns it into an error value.
  try {
    auto reply = nlohmann::json::parse(response->body);
    const auto& images = reply.at("images");
    // Needed because an object can be iterated too, so its values would otherwise pass for images.
    if (!images.is_array())
      return fail("Failed to parse response: error decoding response body: images is not a list");
    if (images.empty()) return fail("No images in response");
    // One bad entry fails the whole reply, even though only the first address is used.
    for (const auto& image : images) image.at("url").get<std::string>();  // each must have one
    url = images.front().at("url").get<std::string>();
  } catch (const nlohmann::json::exception& error) {
    return fail(
        fmt::format("Failed to parse response: error decoding response body: {}", error.what()));
  }
  return url;
}

Result<std::string> download_frame(const std::string& url) {
  // The address comes from the service's reply, so it is checked before any connection is made.
  if (!core::is_openable_link(url))
    return fail(fmt::format(
        "Download failed: the frame address is not https (plain http only to this machine): {}",
        url));
  net::HttpRequest request;
  request.url = url;
  request.max_body_bytes = max_frame_bytes;
  auto response = net::send(request);
  if (!response) return fail(fmt::format("Download failed: {}", response.error().message));
  return std::move(response->body);
}

}  // namespace bq::screenshots
