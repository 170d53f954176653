/*
 * Checks the client side of the image service: the prompt and JSON body it sends, how a reply
 * turns into one image address or an error text, how a picture is downloaded, and where the base
 * address comes from. A LoopbackServer plays the service, so replies travel over real HTTP on the
 * local machine. Handlers are registered before start(), and several error checks compare only a
 * prefix because the parser's or the socket's own wording follows it.
 */
#include "screenshots/frame_service.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"

namespace bq::screenshots {
namespace {

TEST(FrameService, PromptsAndBody) {
  auto one = ai_frame_prompt("ocean", "modern smartphone", 1, 1);
  EXPECT_TRUE(
      one.starts_with("Generate a beautiful app store screenshot presentation frame. Show a "
                      "modern smartphone device in a front-facing view"));
  EXPECT_TRUE(
      one.ends_with("themed in the style of: ocean. Make the background beautiful, decorative, "
                    "and eye-catching. The device frame/bezel should look realistic and premium. "
                    "High quality, photorealistic, app store marketing material."));
  EXPECT_NE(
      ai_frame_prompt("t", "d", 2, 3).find("marketing material. This is frame 2 of 3 in a set."),
      std::string::npos);
  // Compared as raw text, so the order of the keys and the escaped quotes are fixed along with the
  // values.
  EXPECT_EQ(
      frame_request_body("p \"q\"", 1290, 2796, 28),
      R"({"prompt":"p \"q\"","image_size":{"width":1290,"height":2796},"num_inference_steps":28,)"
      R"("guidance_scale":3.5,"num_images":1,"output_format":"png"})");
}

TEST(FrameService, RepliesAndTheirErrors) {
  bq::testing::LoopbackServer server;
  std::string reply;
  int status = 200;
  server.server.Post("/fal-ai/flux/dev", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(reply, "application/json");
  });
  server.start();
  // The handler captures reply and status by reference, so both are set before the blocking
  // request goes out. Address and error are folded into one string so that a case fits one
  // comparison.
  auto ask = [&](std::string body, int code = 200) {
    reply = std::move(body);
    status = code;
    auto url = request_frame(server.url(), "k", "{}");
    return url ? *url : "error: " + url.error().message;
  };
  EXPECT_EQ(ask(R"({"images":[{"url":"https://a/1.png"},{"url":"https://a/2.png"}],"seed":1})"),
            "https://a/1.png");
  // An empty list is a well-formed reply without a picture and has its own message; a missing list
  // or url counts as a parse failure.
  EXPECT_EQ(ask(R"({"images":[]})"), "error: No images in response");
  EXPECT_TRUE(ask(R"({"pictures":[]})").starts_with("error: Failed to parse response: "));
  EXPECT_TRUE(ask(R"({"images":[{"href":"x"}]})").starts_with("error: Failed to parse response: "));
  EXPECT_TRUE(ask("<html>").starts_with("error: Failed to parse response: "));
  EXPECT_EQ(ask(R"({"detail":"prompt too long"})", 422),
            R"(error: API returned 422 Unprocessable Entity: {"detail":"prompt too long"})");
  EXPECT_EQ(ask("teapot", 418), "error: API returned 418 I'm a teapot: teapot");
  // 599 has no standard reason phrase, so the colon follows the code directly.
  EXPECT_EQ(ask("odd", 599), "error: API returned 599: odd");

  auto dead = request_frame("http://127.0.0.1:1", "k", "{}");
  ASSERT_FALSE(dead);
  EXPECT_TRUE(dead.error().message.starts_with("HTTP request failed: ")) << dead.error().message;
}

TEST(FrameService, DownloadsOnlyOverSafeSchemesAndWithinTheCap) {
  bq::testing::LoopbackServer server;
  server.server.Get("/small.png", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;  // any status: the body is the picture
    res.set_content("bytes", "image/png");
  });
  server.server.Get("/huge.png", [](const httplib::Request&, httplib::Response& res) {
    // One byte over the cap is the smallest body that must be refused.
    res.set_content(std::string(max_frame_bytes + 1, 'x'), "image/png");
  });
  server.start();
  EXPECT_EQ(download_frame(server.url() + "/small.png").value(), "bytes");
  auto huge = download_frame(server.url() + "/huge.png");
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().message.find("larger than"), std::string::npos) << huge.error().message;
  // Plain HTTP worked for the loopback server above; for example.com it is refused, as are the
  // file and ftp schemes.
  for (const char* url : {"http://example.com/frame.png", "file:///etc/passwd", "ftp://x/y"}) {
    auto refused = download_frame(url);
    ASSERT_FALSE(refused) << url;
    EXPECT_TRUE(refused.error().message.starts_with("Download failed: "))
        << refused.error().message;
  }
}

TEST(FrameService, TheBaseAddressComesFromTheEnvironment) {
  bq::testing::ScopedEnv env("BRIGHTQUAY_FAL_URL", std::nullopt);
  EXPECT_EQ(frame_service_url().value(), "https://fal.run");
  // The trailing slash is dropped, since the request path joined to the base starts with one.
  env.set("http://127.0.0.1:8080/");
  EXPECT_EQ(frame_service_url().value(), "http://127.0.0.1:8080");
  env.set("http://fal.example.com");
  EXPECT_FALSE(frame_service_url());
}

}  // namespace
}  // namespace bq::screenshots
