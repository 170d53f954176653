#pragma once
// Local files shown in the page: "/localimg/" and the percent-encoded path.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace bq::ui {

// The address under which the page loads a local file.
std::string local_image_url(const std::filesystem::path& path);

// An opened local image, checked by its first bytes but not read: the server
// streams it from fd (its own descriptor, closed with it).
struct LocalImageFile {
  LocalImageFile() = default;
  LocalImageFile(LocalImageFile&& other) noexcept;
  LocalImageFile& operator=(LocalImageFile&& other) noexcept;
  ~LocalImageFile();

  unsigned status = 404;     // 200 or 404
  std::string content_type;  // set with 200 only
  int fd = -1;               // with 200 only, at offset 0
  uint64_t size = 0;
};

// Opens the file of one "/localimg/" request path (query and fragment already
// removed or not). Only regular files whose first bytes are an image are
// served; every refusal is a 404. Touches the disk, so it runs off the UI thread.
LocalImageFile open_local_image(std::string_view target);

struct LocalImageReply {
  unsigned status = 404;     // 200 or 404
  std::string content_type;  // set with 200 only
  std::string body;
};

// open_local_image, with the whole file read into the reply.
LocalImageReply serve_local_image(std::string_view target);

}  // namespace bq::ui
