#pragma once
// What the stores accept as an app's identifiers, and an ASCII form of a slug
// for building default identifiers from it.
#include <optional>
#include <string>
#include <string_view>

namespace bq {

// The slug's ASCII letters and digits after Latin-ASCII transliteration ("é" gives
// "e", "ß" gives "ss"), everything else dropped; "app" when nothing is left, and
// "app" in front when it would start with a digit, so the result is one valid
// part of both a bundle ID and an Android package.
std::string ascii_identifier_part(std::string_view slug);

// Why App Store Connect would refuse this bundle ID (letters, digits, "-" and "."
// only), none when it would take it.
std::optional<std::string> bundle_id_problem(std::string_view bundle_id);

// Why the Android build would refuse this package (two or more parts separated by
// ".", each a letter followed by letters, digits or "_"), none when it would not.
std::optional<std::string> android_package_problem(std::string_view package);

}  // namespace bq
