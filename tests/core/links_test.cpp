/*
 * Runs is_openable_link over one table of URLs. An https link opens when it has a host, plain http
 * opens just for a loopback host, and the other schemes here are refused.
 */
#include "core/links.hpp"

#include <gtest/gtest.h>

namespace bq::core {
namespace {

TEST(Links, OnlyHttpsOrLoopbackHttpOpen) {
  struct Case {
    const char* url;
    bool open;
  };
  const Case cases[] = {
      {"https://maker.example/a", true},
      {"HTTPS://maker.example", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://localhost/x", true},
      {"http://[::1]:9/x", true},
      {"http://maker.example/a", false},
      {"http://127.0.0.1.evil/x", false},
      {"http://user@evil.example@127.0.0.1/", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"https://", false},
      {"", false},
      {"https://a b", false},
      {"https://example.com/page", true},
      {"HTTPS://example.com", true},
      {"https://user@example.com:8443/x?y#z", true},
      {"http://127.0.0.1:8080/", true},
      {"http://127.4.5.6/", true},
      {"http://localhost:3000/x", true},
      {"http://LOCALHOST/", true},
      {"http://[::1]:9000/", true},
      {"http://example.com/", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://localhost.example.com/", false},
      {"http://127.0.0.1@example.com/", false},
      {"http://128.0.0.1/", false},
      {"http://127.0.0.256/", false},
      {"ftp://example.com/", false},
      {"https:example.com", false},
      {"https:///path", false},
      {"https://example.com/a b", false},
      {"http://127.0.0.1\\@example.com/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_openable_link(c.url), c.open) << c.url;
}

}  // namespace
}  // namespace bq::core
