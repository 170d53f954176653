#include <charconv>
#include <string>
#include <string_view>

#include "ui/host.hpp"

namespace bq::ui {

bq::Result<HostOptions> parse_host_args(int argc, char** argv) {
  HostOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> bq::Result<std::string_view> {
      if (i + 1 >= argc) return bq::fail(std::string(arg) + " needs a value");
      return std::string_view(argv[++i]);
    };
    if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--port") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      unsigned number = 0;
      auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), number);
      if (ec != std::errc{} || end != text->data() + text->size() || number == 0 ||
          number > 65535) {
        return bq::fail("--port needs a number from 1 to 65535, not \"" + std::string(*text) +
                        "\"");
      }
      options.port = static_cast<uint16_t>(number);
    } else if (arg == "--dialog-script") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      if (text->empty()) return bq::fail("--dialog-script needs a file name");
      options.dialog_script = std::filesystem::path(std::string(*text));
    } else {
      return bq::fail("unknown option \"" + std::string(arg) + "\"");
    }
  }
  return options;
}

namespace {

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8, written as four decimal parts.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  size_t start = 0;
  while (start <= host.size()) {
    size_t dot = host.find('.', start);
    std::string_view part =
        host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
    unsigned number = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (part.empty() || ec != std::errc{} || end != part.data() + part.size() || number > 255)
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

bool is_openable_link(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find_first_of(" \t\r\n\\") != std::string_view::npos) return false;
  std::string_view host = authority.substr(
      authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  if (host.starts_with("[")) {
    host =
        host.substr(0, host.find(']') == std::string_view::npos ? host.npos : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return false;
  if (scheme == "https") return true;
  return scheme == "http" && is_loopback_host(lower(host));
}

}  // namespace bq::ui
