/*
 * Runs the HTTP client against real servers on the loopback interface and checks both the answer
 * it returns and the requests the server recorded. Each of these tests adds its routes, starts the
 * server and only then builds addresses from its url. An answer with any status counts as a
 * response, while a failed transfer, a refused redirect or an oversized body is an error. The last
 * two tests call the query and text decoding functions directly, without a server.
 */
#include "net/http.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/loopback_server.hpp"

namespace bq::net {
namespace {

using bq::testing::LoopbackServer;

namespace {

// On Linux this file lists what is mapped into the process, shared libraries with their paths. If
// it cannot be opened the loop ends at once and the result is false.
bool libcurl_loaded() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libcurl") != std::string::npos) return true;
  return false;
}

}  // namespace

// libcurl and its libraries cost every start; they come with the first request.
TEST(Http, LibcurlIsLoadedWithTheFirstRequestOnly) {
  LoopbackServer server;
  server.server.Get("/ping", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("pong", "text/plain");
  });
  server.start();
  // Holds only while no request has gone out from this process, so this test has to run before the
  // others here when they share one.
  ASSERT_FALSE(libcurl_loaded()) << "loaded before any request";
  auto response = bq::net::send({.url = server.url() + "/ping"});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "pong");
  EXPECT_TRUE(libcurl_loaded());
}

TEST(Http, SendsMethodHeadersQueryAndBody) {
  LoopbackServer server;
  server.server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
    response.status = 201;
    response.set_header("X-Seen", request.get_header_value("X-Token"));
    // The server hands out the parameter decoded, so the echo proves the round trip of the value
    // but not how it was written on the wire.
    response.set_content(request.body + "|" + request.get_param_value("q"), "text/plain");
  });
  server.start();

  auto response = send({.method = "POST",
                        .url = server.url() + "/echo",
                        .headers = {{"X-Token", "abc"}},
                        .query = {{"q", "a b&c=d/é"}},
                        .body = "payload",
                        .user_agent = "brightquay/test"});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 201);
  EXPECT_TRUE(response->ok());
  // The server set the name as X-Seen; asking in lower case shows that the lookup does not depend
  // on the server's spelling.
  EXPECT_EQ(response->header("x-seen"), "abc");
  EXPECT_EQ(response->body, "payload|a b&c=d/é");
  auto request = server.requests().at(0);
  EXPECT_EQ(request.get_header_value("User-Agent"), "brightquay/test");
  // Looks at the raw target, since decoding would hide the form. A space must be %20 and not a
  // plus sign, and é is written as its two UTF-8 bytes.
  EXPECT_EQ(request.target.substr(request.target.find('?')), "?q=a%20b%26c%3Dd%2F%C3%A9");
}

TEST(Http, StatusIsAResponseAndTransportFailureAnError) {
  LoopbackServer server;
  server.server.Get("/slow", [](const httplib::Request&, httplib::Response& response) {
    // Three times the 200 ms that the client below is given, so the timeout strikes first.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    response.set_content("late", "text/plain");
  });
  server.start();
  // No route matches, so the server itself answers 404, and that is still a response.
  auto missing = send({.url = server.url() + "/missing"});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_FALSE(missing->ok());

  EXPECT_FALSE(send({.url = server.url() + "/slow", .timeout = std::chrono::milliseconds(200)}));
  EXPECT_FALSE(send({.url = "http://127.0.0.1:1/"}));
  // libcurl knows the file scheme as well, so it takes a limit on schemes to make this an error.
  EXPECT_FALSE(send({.url = "file:///etc/hostname"}));
}

// Redirects are followed up to ten times; headers and body are the last answer's.
TEST(Http, FollowsRedirectsUpToTen) {
  LoopbackServer server;
  server.server.Get(
      R"(/hop/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        // The number in the path is the count of redirects still to come: /hop/3 leads to /hop/2,
        // /hop/1 and then /latest.json. Odd numbers answer 302 and even ones 301, so both are
        // followed.
        const int left = std::stoi(request.matches[1]);
        response.status = left % 2 ? 302 : 301;
        response.set_header("X-Hop", std::to_string(left));
        response.set_header("Location",
                            left == 1 ? "/latest.json" : "/hop/" + std::to_string(left - 1));
        response.set_content("moved", "text/plain");
      });
  server.server.Get("/latest.json", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"version": "9.9.9"})", "application/json");
  });
  server.server.Get("/elsewhere", [](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", "file:///etc/hostname");
  });
  server.start();

  auto one = send({.url = server.url() + "/hop/1"});
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ(one->status, 200);
  EXPECT_EQ(one->body, R"({"version": "9.9.9"})");
  // Only the redirecting answers set X-Hop, so an empty value shows that none of their headers
  // were kept.
  EXPECT_EQ(one->header("x-hop"), "");
  auto ten = send({.url = server.url() + "/hop/10"});
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_EQ(ten->status, 200);
  // The eleventh redirect gives an error, not the last 302 as a response.
  EXPECT_FALSE(send({.url = server.url() + "/hop/11"}));
  // One redirect is well within the count; here the change to the file scheme is what must fail.
  EXPECT_FALSE(send({.url = server.url() + "/elsewhere"}));
}

// A token goes only to the host it was meant for: a redirect to another origin
// loses the Authorization header, one on the same origin keeps it.
TEST(Http, RedirectsToAnotherOriginCarryNoAuthorization) {
  // Two servers running at once cannot share a port, and a different port already makes a
  // different origin.
  LoopbackServer elsewhere;
  elsewhere.server.Get("/landed", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("{}", "application/json");
  });
  elsewhere.start();
  LoopbackServer server;
  server.server.Get("/away", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(elsewhere.url() + "/landed");
  });
  server.server.Get("/near", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/landed");
  });
  server.server.Get("/landed", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("{}", "application/json");
  });
  server.start();

  const HeaderList headers = {{"Authorization", "Bearer secret-token"}};
  auto away = send({.url = server.url() + "/away", .headers = headers});
  ASSERT_TRUE(away) << away.error().message;
  EXPECT_EQ(away->status, 200);
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  // Tests for the header's presence, as reading its value could not tell a missing header from an
  // empty one.
  EXPECT_FALSE(elsewhere.requests()[0].has_header("Authorization"));

  auto near = send({.url = server.url() + "/near", .headers = headers});
  ASSERT_TRUE(near) << near.error().message;
  auto requests = server.requests();
  // The server has seen /away, /near and then /landed, so the last entry is the redirected
  // request.
  ASSERT_EQ(requests.back().path, "/landed");
  EXPECT_EQ(requests.back().get_header_value("Authorization"), "Bearer secret-token");
}

// JSON answers are read up to 16 MiB, whether their length is announced or not;
// a download asks for its own limit.
TEST(Http, AnswersAreReadUpToTheirLimit) {
  LoopbackServer server;
  // Serves both routes. The first announces its length, the second sends chunks without one, so
  // there the client can notice the excess only by counting what arrives.
  auto answer = [](const httplib::Request& request, httplib::Response& response) {
    auto size = std::stoull(request.get_param_value("size"));
    if (request.path == "/sized") {
      response.set_content(std::string(size, 'a'), "application/json");
      return;
    }
    response.set_chunked_content_provider(
        "application/json",
        [size, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
          // Blocks are at most 1 MiB. For 16 MiB and one byte that makes sixteen full blocks and a
          // last one of a single byte, with sent carrying the position from call to call.
          std::string block(std::min<std::size_t>(size - sent, 1 << 20), 'a');
          sent += block.size();
          if (!block.empty()) sink.write(block.data(), block.size());
          // Ends the chunked body; without it the provider would be asked for more after the last
          // byte.
          if (sent == size) sink.done();
          return true;
        });
  };
  server.server.Get("/sized", answer);
  server.server.Get("/chunked", answer);
  server.start();

  const std::size_t limit = json_answer_limit;
  EXPECT_EQ(limit, 16u * 1024 * 1024);
  for (std::string path : {"/sized", "/chunked"}) {
    SCOPED_TRACE(path);
    // The limit is inclusive: exactly 16 MiB passes and one byte more is refused.
    auto fits = send({.url = server.url() + path, .query = {{"size", std::to_string(limit)}}});
    ASSERT_TRUE(fits) << fits.error().message;
    EXPECT_EQ(fits->body.size(), limit);
    auto over = send({.url = server.url() + path, .query = {{"size", std::to_string(limit + 1)}}});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "The answer is larger than 16 MiB");
    // The size just refused goes through once the request sets 20 MiB as its own limit.
    auto download = send({.url = server.url() + path,
                          .query = {{"size", std::to_string(limit + 1)}},
                          .max_body_bytes = 20u * 1024 * 1024});
    ASSERT_TRUE(download) << download.error().message;
    EXPECT_EQ(download->body.size(), limit + 1);
    auto small =
        send({.url = server.url() + path, .query = {{"size", "1001"}}, .max_body_bytes = 1000});
    ASSERT_FALSE(small);
    // A limit of 1000 is named in bytes, while the one above is named in MiB.
    EXPECT_EQ(small.error().message, "The answer is larger than 1000 bytes");
  }
}

TEST(Http, QueryJoinsWithAnExistingOne) {
  // The address already has a question mark, so the new pair joins with "&". The characters - _ .
  // ~ stay as they are, and an empty list adds nothing, not even a question mark.
  EXPECT_EQ(with_query("https://h/p?x=1", {{"b", "A-z_0~."}}), "https://h/p?x=1&b=A-z_0~.");
  EXPECT_EQ(with_query("https://h/p", {}), "https://h/p");
}

TEST(BodyText, DecodesByMarkThenCharsetThenUtf8) {
  auto text = [](std::string body, std::string content_type) {
    HttpResponse response;
    response.body = std::move(body);
    // An empty type leaves the header out altogether, which is the case of an answer that names no
    // type.
    if (!content_type.empty()) response.headers.emplace_back("content-type", content_type);
    return body_text(response);
  };
  EXPECT_EQ(text("caf\xe9", "text/plain; charset=ISO-8859-1"), "café");
  // Without a charset the text is taken as UTF-8, where a lone E9 byte is invalid and becomes the
  // replacement character. Above, the same byte is é in ISO-8859-1.
  EXPECT_EQ(text("caf\xe9", "application/json"), "caf\xEF\xBF\xBD");
  // The UTF-8 mark wins over the charset named in the header and is itself removed.
  EXPECT_EQ(text("\xEF\xBB\xBF{}", "text/plain; charset=ISO-8859-1"), "{}");
  // The length is given because the text holds zero bytes: a two-byte little-endian UTF-16 mark,
  // then "{" and "}" in two bytes each.
  EXPECT_EQ(text(std::string("\xFF\xFE{\0}\0", 6), ""), "{}");
  // An unknown charset falls back to UTF-8 and is no error.
  EXPECT_EQ(text("ok", "text/plain; charset=\"no-such-charset\""), "ok");
  // Each invalid byte gets a replacement character of its own. The literal is split because a "b"
  // right after \xfe would be read as another hex digit.
  EXPECT_EQ(text("a\xff\xfe"
                 "b",
                 "application/json; charset=UTF-8"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  // Two Shift_JIS bytes make one character, which takes three bytes in UTF-8.
  EXPECT_EQ(text("\x82\xa0", "text/plain; charset=Shift_JIS"), "\xE3\x81\x82");

  // Handing the response over gives the same text.
  HttpResponse response;
  response.body = "{\"name\":\"caf\xC3\xA9\"}";
  EXPECT_EQ(body_text(std::move(response)), "{\"name\":\"caf\xC3\xA9\"}");
}

}  // namespace
}  // namespace bq::net
