#pragma once
// Local files shown in the page: "/localimg/" and the percent-encoded path.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace bq::ui {

// The address of a local file as the program keeps it (in the project too):
// "/localimg/" and the percent-encoded path.
std::string local_image_url(const std::filesystem::path& path);

// What an image element is given for such an address: the address, the file's
// stamp ("v", so that a rewritten file is loaded afresh rather than shown from
// the browser's cache) and the signature of its path with this run's token
// ("sig"; the server refuses an image address without it). Other addresses
// come back unchanged. Looks at the file's metadata, never reads it.
std::string local_image_src(std::string_view url);

// The signature of the file path that a "/localimg/" address names, made with
// token; empty when the address names no path.
std::string local_image_signature(std::string_view target, std::string_view token);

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
  std::string etag;  // with 200 only: changes whenever the file does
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
