/*
 * Reads the command line left to right into HostOptions and stops with an error at the first
 * argument it cannot accept. A repeated option overwrites the earlier value.
 */
#include <charconv>
#include <string>
#include <string_view>

#include "ui/host.hpp"

namespace bq::ui {

bq::Result<HostOptions> parse_host_args(int argc, char** argv) {
  HostOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Advances i past the value, so the loop does not read it as an option. The next argument is
    // taken whatever it looks like: "--port --headless" fails as a bad number.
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
      // from_chars stops at the first non-digit, so the end check is what refuses "80x". Zero is
      // refused too: leaving the option out selects any free port.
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

}  // namespace bq::ui
