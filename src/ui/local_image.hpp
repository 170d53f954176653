#pragma once
// Local files shown in the page: "/localimg/" and the percent-encoded path.
#include <filesystem>
#include <string>
#include <string_view>

namespace bq::ui {

// The address under which the page loads a local file.
std::string local_image_url(const std::filesystem::path& path);

struct LocalImageReply {
  unsigned status = 404;     // 200 or 404
  std::string content_type;  // set with 200 only
  std::string body;
};

// Answers the request path (query and fragment already removed or not) of one
// "/localimg/" request. Reads the file, so it runs off the UI thread. Only
// regular files whose first bytes are an image are served; every refusal is a
// 404 with an empty body.
LocalImageReply serve_local_image(std::string_view target);

}  // namespace bq::ui
