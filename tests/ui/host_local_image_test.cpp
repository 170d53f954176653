#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_folder.hpp"
#include "ui/local_image.hpp"
#include "ui/page_token.hpp"

namespace fs = std::filesystem;
using bq::ui::local_image_url;
using bq::ui::serve_local_image;

namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a png";
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jfif";
const std::string kWebp("RIFF\x10\0\0\0WEBPVP8 ", 16);

class LocalImage : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  bq::testing::TempFolder folder_;
  fs::path dir_ = folder_.path();
};

TEST(LocalImageUrl, EncodesEveryByteButTheUnreservedOnes) {
  EXPECT_EQ(local_image_url("C:\\Users\\me\\a b.png"), "/localimg/C%3A%5CUsers%5Cme%5Ca%20b.png");
  EXPECT_EQ(local_image_url("/home/me/Shots-1_v2.~x/é+.png"),
            "/localimg/%2Fhome%2Fme%2FShots-1_v2.~x%2F%C3%A9%2B.png");
}

TEST_F(LocalImage, ServesImagesWithTheTypeOfTheirExtension) {
  struct Case {
    const char* name;
    const std::string& bytes;
    const char* type;
  };
  const Case cases[] = {
      {"home.png", kPng, "image/png"},    {"home.JPG", kJpeg, "image/png"},
      {"home.jpg", kJpeg, "image/jpeg"},  {"home.jpeg", kJpeg, "image/jpeg"},
      {"home.webp", kWebp, "image/webp"}, {"home.gif", "GIF89a....", "image/png"},
      {"home", kPng, "image/png"},        {".png", kPng, "image/png"},
  };
  for (const auto& c : cases) {
    auto reply = serve_local_image(local_image_url(write(c.name, c.bytes)));
    EXPECT_EQ(reply.status, 200u) << c.name;
    EXPECT_EQ(reply.content_type, c.type) << c.name;
    EXPECT_EQ(reply.body, c.bytes) << c.name;
  }
}

TEST_F(LocalImage, DecodesThePathAsWritten) {
  // Blanks, non-ASCII letters, backslashes, "+" and "%" all come back exactly.
  fs::path odd = write("a b\\é+%zz.png", kPng);
  auto reply = serve_local_image(local_image_url(odd));
  EXPECT_EQ(reply.status, 200u);
  // A literal "+" stays a "+", and "%zz" is no escape.
  EXPECT_EQ(serve_local_image(local_image_url(dir_ / "a b\\é") + "+%zz.png").status, 200u);
  EXPECT_EQ(serve_local_image(local_image_url(odd) + "?v=2").status, 200u);
  EXPECT_EQ(serve_local_image(local_image_url(odd) + "#top").status, 200u);
}

TEST_F(LocalImage, RefusesWithAnEmpty404) {
  write("notes.png", "plain text, not an image");
  write("empty.png", "");
  fs::create_directories(dir_ / "folder.png");
  ::mkfifo((dir_ / "pipe.png").c_str(), 0600);
  fs::path image = write("home.png", kPng);
  fs::create_symlink(dir_ / "notes.png", dir_ / "link.png");

  const std::string cases[] = {
      local_image_url(dir_ / "missing.png"),
      local_image_url(dir_ / "folder.png"),
      local_image_url(dir_ / "notes.png"),  // not an image: the protocol reads images only
      local_image_url(dir_ / "empty.png"),
      local_image_url(dir_ / "pipe.png"),  // must not hang on the open
      local_image_url(dir_ / "link.png"),
      "/localimg/",
      "/localimg" + local_image_url(image).substr(10),  // no slash after the prefix
      "/LocalImg/" + local_image_url(image).substr(10),
      "/other" + local_image_url(image),
      local_image_url(image) + "%FF",  // not UTF-8: the path becomes empty
  };
  for (const auto& target : cases) {
    auto reply = serve_local_image(target);
    EXPECT_EQ(reply.status, 404u) << target;
    EXPECT_TRUE(reply.body.empty()) << target;
    EXPECT_TRUE(reply.content_type.empty()) << target;
  }
}

// Only the first bytes are read before the check, so a huge file that is no
// image costs nothing; an image is handed over open, to be streamed.
TEST_F(LocalImage, ChecksTheFirstBytesBeforeReadingTheFile) {
  constexpr off_t kHuge = off_t(512) << 20;
  fs::path huge = write("huge.png", "not an image");
  fs::resize_file(huge, kHuge);  // sparse: no disk used
  auto peak_kb = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
  };
  long before = peak_kb();
  EXPECT_EQ(serve_local_image(local_image_url(huge)).status, 404u);
  EXPECT_EQ(bq::ui::open_local_image(local_image_url(huge)).status, 404u);
  EXPECT_LT(peak_kb() - before, 64 * 1024) << "kB more at the peak";

  fs::path big = write("big.png", kPng);
  fs::resize_file(big, kHuge);
  before = peak_kb();
  auto image = bq::ui::open_local_image(local_image_url(big));
  EXPECT_LT(peak_kb() - before, 64 * 1024) << "kB more at the peak";
  ASSERT_EQ(image.status, 200u);
  EXPECT_EQ(image.size, static_cast<uint64_t>(kHuge));
  char head[8];
  ASSERT_EQ(::read(image.fd, head, sizeof head), 8);
  EXPECT_EQ(std::string(head, 8), kPng.substr(0, 8)) << "handed over at the start";
}

// An opened image handed on (moved) keeps everything the server answers with;
// an empty ETag would equal the absent If-None-Match of a first request and so
// turn it into a bodiless "not modified".
TEST_F(LocalImage, AnOpenedImageKeepsItsEtagWhenHandedOn) {
  auto opened = bq::ui::open_local_image(local_image_url(write("shot.png", kPng)));
  ASSERT_EQ(opened.status, 200u);
  const std::string etag = opened.etag;
  ASSERT_GT(etag.size(), 2u);

  bq::ui::LocalImageFile moved(std::move(opened));
  EXPECT_EQ(moved.etag, etag);
  EXPECT_EQ(moved.content_type, "image/png");
  EXPECT_EQ(opened.fd, -1);

  bq::ui::LocalImageFile assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.etag, etag);
  EXPECT_EQ(assigned.size, kPng.size());
  EXPECT_GE(assigned.fd, 0);
  EXPECT_EQ(moved.fd, -1);
}

// What the page is given: the stamp of the file as it is now and the signature
// of its path, whatever query the stored address had.
TEST_F(LocalImage, PageAddressesCarryTheFilesStampAndThePathsSignature) {
  fs::path shot = write("a shot.png", kPng);
  std::string url = local_image_url(shot);
  std::string signature = bq::ui::local_image_signature(url, bq::ui::page_token());
  ASSERT_FALSE(signature.empty());
  std::string src = bq::ui::local_image_src(url);
  EXPECT_TRUE(src.starts_with(url + "?v=")) << src;
  EXPECT_TRUE(src.ends_with("&sig=" + signature)) << src;
  EXPECT_EQ(bq::ui::local_image_src(url + "?v=stale"), src);
  EXPECT_EQ(serve_local_image(src).body, kPng);

  EXPECT_NE(bq::ui::local_image_signature(url, "another run's token"), signature);
  std::string missing = local_image_url(dir_ / "missing.png");
  EXPECT_EQ(bq::ui::local_image_src(missing),
            missing + "?sig=" + bq::ui::local_image_signature(missing, bq::ui::page_token()));
  for (std::string other : {"https://example.com/a.png", "/localimg/", "/localimg/%FF"})
    EXPECT_EQ(bq::ui::local_image_src(other), other);
}

}  // namespace
