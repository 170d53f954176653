/*
 * Builds the bytes of a compiled manifest from the inside out, so tests need no aapt2. Varints are
 * the base, length-prefixed fields wrap them, elements nest such fields, and the manifest is one
 * element with a uses-sdk child.
 */
#pragma once
// An AAB's AndroidManifest.xml as aapt2 writes it: protocol-buffer XML nodes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bq::testing {

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
// The loop body runs once even for 0, which must still give one byte.
inline std::string proto_varint(std::uint64_t value) {
  std::string out;
  do {
    auto byte = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
    if (value) byte |= 0x80;
    out += static_cast<char>(byte);
  } while (value);
  return out;
}

// Wire type 2 marks a length-prefixed field, so number 3 gives the tag (3 << 3) | 2 = 26.
inline std::string proto_bytes(std::uint32_t number, std::string_view bytes) {
  return proto_varint((number << 3) | 2) + proto_varint(bytes.size()) + std::string(bytes);
}

struct ProtoAttribute {
  std::string name;
  std::string value;                    // the text form; may be empty
  std::optional<std::int32_t> integer;  // compiled_item.prim.int_decimal_value
};

// An XmlNode holding an element.
inline std::string proto_element(std::string_view name,
                                 const std::vector<ProtoAttribute>& attributes,
                                 const std::vector<std::string>& children = {}) {
  std::string element = proto_bytes(3, name);
  for (const auto& attribute : attributes) {
    std::string body = proto_bytes(1, "http://schemas.android.com/apk/res/android") +
                       proto_bytes(2, attribute.name) + proto_bytes(3, attribute.value);
    // The number is a plain varint under tag 6 << 3, wire type 0. The cast to 32 bits keeps a
    // negative value to five bytes, where sign extension to 64 bits would give ten.
    if (attribute.integer)
      body += proto_bytes(
          6, proto_bytes(7, proto_varint(6 << 3) +
                                proto_varint(static_cast<std::uint32_t>(*attribute.integer))));
    element += proto_bytes(4, body);
  }
  // Each child is already a complete node from proto_element, so it only needs the child field
  // around it.
  for (const auto& child : children) element += proto_bytes(5, child);
  return proto_bytes(1, element);
}

inline std::string proto_manifest(std::string_view package, std::string_view version_name,
                                  std::int32_t version_code, std::int32_t target_sdk) {
  return proto_element(
      "manifest",
      {{"versionCode", std::to_string(version_code), version_code},
       {"versionName", std::string(version_name), std::nullopt},
       {"package", std::string(package), std::nullopt}},
      {proto_element("uses-sdk", {{"minSdkVersion", "24", 24},
                                  {"targetSdkVersion", std::to_string(target_sdk), target_sdk}})});
}

}  // namespace bq::testing
