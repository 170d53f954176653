#pragma once
// The manifest inside an Android App Bundle (base/manifest/AndroidManifest.xml),
// which bundletool stores as aapt2's protocol-buffer XML, not as text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bq::builds {

struct AabManifest {
  std::string package;
  std::string version_name;  // empty when the manifest has none
  std::optional<std::uint32_t> version_code;
  std::optional<std::uint32_t> target_sdk;  // uses-sdk targetSdkVersion
  bool operator==(const AabManifest&) const = default;
};

// None when the bytes are not such a manifest.
std::optional<AabManifest> parse_aab_manifest(std::string_view bytes);

}  // namespace bq::builds
