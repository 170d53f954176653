#include "ui/local_image.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "core/base64.hpp"
#include "core/percent.hpp"
#include "ui/page_token.hpp"

namespace bq::ui {

namespace {

constexpr std::string_view kPrefix = "/localimg/";
constexpr size_t kHeadSize = 12;  // enough for every signature below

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

std::string_view path_of(std::string_view target) {
  return target.substr(0, target.find_first_of("?#"));
}

// The decoded file path of a "/localimg/" address, empty when there is none.
std::string file_of(std::string_view target) {
  std::string_view path = path_of(target);
  if (!path.starts_with(kPrefix)) return {};
  return core::percent_decode_utf8(path.substr(kPrefix.size()));
}

// Which version of a file this is: a rewrite in place changes the time, one
// renamed over it the inode too.
std::string stamp_of(const struct stat& info) {
  int64_t nanoseconds = static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                        static_cast<int64_t>(info.st_mtim.tv_nsec);
  return std::to_string(info.st_ino) + "-" + std::to_string(nanoseconds) + "-" +
         std::to_string(info.st_size);
}

// pread, retried on a signal and on short reads, up to size bytes.
ssize_t read_at(int fd, char* out, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

LocalImageFile::LocalImageFile(LocalImageFile&& other) noexcept
    : status(other.status),
      content_type(std::move(other.content_type)),
      fd(std::exchange(other.fd, -1)),
      size(other.size),
      etag(std::move(other.etag)) {}

LocalImageFile& LocalImageFile::operator=(LocalImageFile&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    status = other.status;
    content_type = std::move(other.content_type);
    fd = std::exchange(other.fd, -1);
    size = other.size;
    etag = std::move(other.etag);
  }
  return *this;
}

LocalImageFile::~LocalImageFile() {
  if (fd >= 0) ::close(fd);
}

std::string local_image_url(const std::filesystem::path& path) {
  return std::string(kPrefix) + core::percent_encode_path(path);
}

std::string local_image_signature(std::string_view target, std::string_view token) {
  std::string file = file_of(target);
  if (file.empty() || token.empty()) return {};
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (!HMAC(EVP_sha256(), token.data(), static_cast<int>(token.size()),
            reinterpret_cast<const unsigned char*>(file.data()), file.size(), mac, &length))
    return {};
  return core::base64url_encode(std::string_view(reinterpret_cast<const char*>(mac), length));
}

std::string local_image_src(std::string_view url) {
  std::string signature = local_image_signature(url, page_token());
  if (signature.empty()) return std::string(url);
  std::string src(path_of(url));
  struct stat info {};
  std::string file = file_of(url);
  src += "?";
  if (::stat(file.c_str(), &info) == 0) src += "v=" + stamp_of(info) + "&";
  return src + "sig=" + signature;
}

LocalImageFile open_local_image(std::string_view target) {
  std::string file = file_of(target);
  LocalImageFile out;
  if (file.empty()) return out;
  // Opening without blocking and checking the opened file (not the name) keeps
  // a FIFO or a file swapped in between from hanging or fooling the check.
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat info {};
  std::array<char, kHeadSize> head{};
  ssize_t got = -1;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
    got = read_at(fd, head.data(), head.size(), 0);
  if (got < 0 || !starts_as_image(std::string_view(head.data(), static_cast<size_t>(got)))) {
    ::close(fd);
    return out;
  }
  out.status = 200;
  out.content_type = content_type_for(file);
  out.fd = fd;
  out.size = static_cast<uint64_t>(info.st_size);
  out.etag = "\"" + stamp_of(info) + "\"";
  return out;
}

LocalImageReply serve_local_image(std::string_view target) {
  LocalImageFile file = open_local_image(target);
  LocalImageReply reply;
  if (file.status != 200) return reply;
  std::string bytes;
  std::array<char, 65536> buffer;
  for (off_t offset = 0;;) {
    ssize_t n = read_at(file.fd, buffer.data(), buffer.size(), offset);
    if (n < 0) return reply;
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<size_t>(n));
    offset += n;
  }
  reply.status = 200;
  reply.content_type = std::move(file.content_type);
  reply.body = std::move(bytes);
  return reply;
}

}  // namespace bq::ui
