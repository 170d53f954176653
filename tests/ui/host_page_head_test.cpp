/*
 * Checks the page's head markup and the text of its style sheet without a browser. A small parser
 * turns one CSS block into a map from property to value, which the token test compares with tables
 * for the dark and light themes. The remaining checks search the raw sheet text, because the order
 * of rules decides which one wins and a map would lose it.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "ui/page_head.hpp"
#include "ui/style_sheet.hpp"

namespace {

using bq::ui::page_head;
using bq::ui::style_sheet;

// The declarations of the first block that opens with `selector {`.
std::map<std::string, std::string> block(std::string_view sheet, std::string_view selector) {
  std::map<std::string, std::string> out;
  size_t open = sheet.find(std::string(selector) + " {");
  // A missing block gives an empty map, so the callers' value checks fail instead of reading past
  // the text.
  if (open == std::string_view::npos) return out;
  size_t start = sheet.find('{', open) + 1;
  // The body ends at the first closing brace, so this suits flat blocks only, not an @media rule
  // with rules inside.
  std::string_view body = sheet.substr(start, sheet.find('}', start) - start);
  while (!body.empty()) {
    std::string_view decl = body.substr(0, body.find(';'));
    // Steps over the declaration and its semicolon. The last one may have no semicolon, and the
    // minimum then keeps the cut within the text.
    body.remove_prefix(std::min(body.size(), decl.size() + 1));
    size_t colon = decl.find(':');
    // The blank text left after the last semicolon has no colon and is skipped.
    if (colon == std::string_view::npos) continue;
    auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\n')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.remove_suffix(1);
      return std::string(s);
    };
    // Split at the first colon, so "--s1: 4px" is stored as "--s1" with "4px", and a value may
    // hold colons itself. If a name repeats, the later value wins, as in CSS.
    out[trim(decl.substr(0, colon))] = trim(decl.substr(colon + 1));
  }
  return out;
}

TEST(PageHead, IsTheViewportTagAndTheWholeSheet) {
  const std::string expected =
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, "
      "viewport-fit=cover\"><style>" +
      std::string(style_sheet()) + "</style>";
  EXPECT_EQ(page_head(), expected);
  // An HTML parser ends a style element at the first "</style", even inside a CSS string or
  // comment, and the rest of the sheet would show up as page text.
  EXPECT_EQ(style_sheet().find("</style"), std::string_view::npos);
}

TEST(StyleSheet, TokensTakeTheirValuesInBothThemes) {
  struct Token {
    const char* name;
    const char* dark;
    const char* light;
  };
  const Token tokens[] = {
      {"--bg0", "#0b0e16", "#f6f8fc"},
      {"--bg1", "#131826", "#ffffff"},
      {"--bg2", "#1d2435", "#eaeff7"},
      {"--bg3", "#171d2c", "#dfe6f1"},
      {"--border", "#2b3450", "#cfd8e6"},
      {"--border2", "#1d2435", "#eaeff7"},
      {"--text1", "#e7ecf7", "#172032"},
      {"--text2", "#b6c0d6", "#3b465d"},
      {"--text3", "#8f9cb8", "#566378"},
      {"--text4", "#76839f", "#66738a"},
      {"--blue", "#5aa7ff", "#0063b1"},
      {"--blue-bg", "#0078d4", "#0078d4"},
      {"--blue-hover", "#1b8ceb", "#0088ee"},
      {"--blue-dark", "#15294a", "#dceafa"},
      {"--violet-bg", "#783cc0", "#783cc0"},
      {"--violet-hover", "#8b4ad6", "#8a4ad2"},
      {"--green", "#56d97f", "#157f3f"},
      {"--green-bg", "#1f9d4d", "#1f9d4d"},
      {"--red", "#ff7b7b", "#c33a3a"},
      {"--red-bg", "#d24141", "#d24141"},
      {"--red-dark", "#2b1618", "#fbe4e4"},
      {"--red-wash", "rgba(255,123,123,0.12)", "rgba(195,58,58,0.10)"},
      {"--yellow", "#ecb44a", "#9a6a10"},
      {"--android-bg", "#14381f", "#dff5e6"},
      {"--android-border", "#2f7d4a", "#7cc79a"},
      {"--android-text", "#86efac", "#14632f"},
      {"--android-hover", "#1c5130", "#c6ebd3"},
      {"--surface-log", "#070a11", "#f0f4fa"},
      {"--on-accent", "#ffffff", "#ffffff"},
      {"--shadow-md", "0 8px 24px rgba(0,0,0,0.45)", "0 8px 24px rgba(23,32,50,0.10)"},
      {"--shadow-lg", "0 20px 60px rgba(0,0,0,0.55)", "0 20px 50px rgba(23,32,50,0.16)"},
      {"--scrim", "rgba(0,0,0,0.55)", "rgba(23,32,50,0.28)"},
      {"--focus", "#5aa7ff", "#0078d4"},
  };
  auto dark = block(style_sheet(), ":root");
  auto light = block(style_sheet(), "body.light");
  for (const auto& t : tokens) {
    // Indexing adds an empty entry for a missing token, so the comparison fails under that token's
    // name. Once all names match, the size check after the loop can only fail for an extra entry
    // in the light block.
    EXPECT_EQ(dark[t.name], t.dark) << t.name;
    EXPECT_EQ(light[t.name], t.light) << t.name;
  }
  // The light block changes colour tokens only; sizes and the font live in :root.
  EXPECT_EQ(light.size(), std::size(tokens));
  // These are looked up in the :root block alone, as they do not vary with the theme.
  const std::pair<const char*, const char*> fixed[] = {
      {"--fs-display", "32px"},
      {"--fs-h1", "20px"},
      {"--fs-lead", "15px"},
      {"--fs-body", "14px"},
      {"--fs-sm", "12.5px"},
      {"--fs-xs", "11.5px"},
      {"--s1", "4px"},
      {"--s2", "8px"},
      {"--s3", "12px"},
      {"--s4", "16px"},
      {"--s5", "24px"},
      {"--s6", "32px"},
      {"--s7", "48px"},
      {"--r-sm", "6px"},
      {"--r-md", "10px"},
      {"--r-lg", "14px"},
      {"--mono",
       "'SF Mono', 'Menlo', 'Monaco', 'Cascadia Code', 'Fira Code', 'Consolas', monospace"},
  };
  for (const auto& [name, value] : fixed) EXPECT_EQ(dark[name], value) << name;
}

TEST(StyleSheet, KeepsTheCascadeOrder) {
  std::string_view sheet = style_sheet();
  // No rule but the token block tests the theme.
  EXPECT_EQ(sheet.find("light"), sheet.rfind("light"));
  // Each marker is looked up by its first occurrence in the sheet, so a copy placed earlier counts
  // as its position.
  const char* in_order[] = {
      ":root {",
      "body.light {",
      "*, *::before, *::after",
      ".update-banner {",
      ".btn {",
      "@media (max-width: 900px)",
      "@media (max-width: 760px)",
      "@media (max-width: 640px)",
      "@media (pointer: coarse)",
      ".lang-tab-remove .icon",
  };
  size_t last = 0;
  for (const char* marker : in_order) {
    size_t at = sheet.find(marker);
    // Stops here because npos is the largest size_t: it would pass the order check below and then
    // make every later marker fail.
    ASSERT_NE(at, std::string_view::npos) << marker;
    EXPECT_GE(at, last) << marker;
    last = at;
  }
}

}  // namespace
