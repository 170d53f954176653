#include "ui/local_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "core/percent.hpp"

namespace bq::ui {

namespace {

constexpr std::string_view kPrefix = "/localimg/";

// The page's image element decodes what it gets, so anything but an image is
// refused; without this the protocol would read any file for whoever asks.
bool starts_as_image(std::string_view head) {
  auto at = [&](size_t offset, std::string_view magic) {
    return head.size() >= offset + magic.size() && head.substr(offset, magic.size()) == magic;
  };
  return at(0, "\x89PNG\r\n\x1a\n") || at(0, "\xFF\xD8\xFF") || at(0, "GIF87a") ||
         at(0, "GIF89a") || (at(0, "RIFF") && at(8, "WEBP"));
}

std::string content_type_for(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  size_t dot = name.rfind('.');
  std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "webp") return "image/webp";
  return "image/png";
}

// Opening without blocking and checking the opened file (not the name) keeps a
// FIFO or a file swapped in between from hanging or fooling the check.
bool read_regular_file(const std::string& path, std::string& out) {
  if (path.empty()) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (ok) {
    out.clear();
    out.reserve(static_cast<size_t>(info.st_size));
    std::array<char, 65536> buffer;
    for (;;) {
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      out.append(buffer.data(), static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::string local_image_url(const std::filesystem::path& path) {
  return std::string(kPrefix) + core::percent_encode_path(path);
}

LocalImageReply serve_local_image(std::string_view target) {
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  std::string file;
  if (path.starts_with(kPrefix)) file = core::percent_decode_utf8(path.substr(kPrefix.size()));
  LocalImageReply reply;
  std::string bytes;
  if (!read_regular_file(file, bytes) || !starts_as_image(bytes)) return reply;
  reply.status = 200;
  reply.content_type = content_type_for(file);
  reply.body = std::move(bytes);
  return reply;
}

}  // namespace bq::ui
