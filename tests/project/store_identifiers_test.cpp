/*
 * Pins two sets of rules with tables: how a slug becomes an ASCII identifier part, and which whole
 * identifiers the Apple and Android checks accept.
 */
#include "project/store_identifiers.hpp"

#include <gtest/gtest.h>

namespace bq {
namespace {

TEST(AsciiIdentifierPart, TransliteratesThenKeepsLettersAndDigits) {
  // A slug that leaves nothing falls back to "app", as the Cyrillic word does; "2048" starts with
  // a digit and gets "app" in front.
  const std::pair<const char*, const char*> cases[] = {
      {"cafétracker", "cafetracker"},
      {"straße", "strasse"},
      {"ærøskøbing", "aeroskobing"},
      {"my_app", "myapp"},
      {"Tovik", "Tovik"},
      {"2048", "app2048"},
      {"привет", "app"},
      {"", "app"},
      {"naïve-app.io", "naiveappio"},
  };
  for (const auto& [slug, part] : cases) EXPECT_EQ(ascii_identifier_part(slug), part) << slug;
}

TEST(StoreIdentifiers, WhatEachStoreRefuses) {
  struct Case {
    const char* id;
    bool apple_ok;
    bool android_ok;
  };
  const Case cases[] = {
      {"com.veldtorn.cafetracker", true, true},
      {"com.veldtorn.cafétracker", false, false},
      {"com.wco-player.app", true, false},
      {"com.acme.my_app", false, true},
      {"com.acme.2fast", true, false},
      {"com.acme.", true, false},
      {"tovik", true, false},
      {"com acme", false, false},
  };
  for (const auto& c : cases) {
    // Both checks return a problem when they refuse, so an empty result means the identifier is
    // accepted.
    EXPECT_EQ(!bundle_id_problem(c.id), c.apple_ok) << c.id;
    EXPECT_EQ(!android_package_problem(c.id), c.android_ok) << c.id;
  }
}

}  // namespace
}  // namespace bq
