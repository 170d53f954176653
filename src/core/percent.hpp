#pragma once
// Percent-encoding of local-image addresses, URL path segments and query values.
#include <filesystem>
#include <string>
#include <string_view>

namespace bq::core {

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" becomes "%XX" (upper-case
// hex), so a whole path, separators and blanks included, is one URL segment.
std::string percent_encode(std::string_view bytes);

// A path as UTF-8 (bytes that are not become U+FFFD), then percent_encode.
std::string percent_encode_path(const std::filesystem::path& path);

// "%" and two hex digits (either case) become that byte; any other "%" stays as it
// is, and "+" is not a blank. The result is bytes, possibly not UTF-8.
std::string percent_decode(std::string_view text);

// percent_decode, then the empty text when the bytes are not valid UTF-8: the file
// path of a local-image request.
std::string percent_decode_utf8(std::string_view text);

}  // namespace bq::core
