// Which declaration wins for an element with given classes and states, so that
// rules that fight over one property (hover against pressed, a state class
// against its base, a coloured button against the plain one) are checked as
// the page would resolve them. Enough of CSS for this sheet: compound
// selectors of a tag, classes, attributes, pseudo-classes and a pseudo-element,
// joined by descendant or child combinators; sibling combinators never match.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ui/style_sheet.hpp"

namespace {

// One compound selector such as `button.btn:hover`. The same type describes an element in a test's
// path, where the sets hold what the element has rather than what a rule asks for. An attribute is
// kept as the raw text between its brackets, so two attributes are equal only when written alike.
struct Compound {
  std::string tag;  // empty or "*": any
  std::set<std::string> classes, states, attributes;
  std::string pseudo_element;
};

struct Step {
  Compound compound;
  char combinator = ' ';  // to the step before it: ' ' descendant, '>' child, '~' or '+'
};

struct Declaration {
  std::string property, value;
  bool important = false;
};

// One selector with its own copy of the block's declarations; a comma list becomes several of
// these. The specificity holds two counts, as in `specificity()` below, and has no place for ids
// because `parse_compound` does not read `#`.
struct Rule {
  std::vector<Step> selector;
  std::tuple<int, int> specificity;
  std::vector<Declaration> declarations;
  std::string media;  // empty: every width and pointer
  size_t order = 0;
};

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Walks the text once with the cursor `i`, which `name` advances too. `button.btn:hover::after`
// gives tag `button`, class `btn`, state `hover` and pseudo-element `after`.
Compound parse_compound(std::string_view text) {
  Compound c;
  size_t i = 0;
  auto name = [&] {
    size_t start = i;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) ||
                               text[i] == '-' || text[i] == '_' || text[i] == '*'))
      ++i;
    return std::string(text.substr(start, i - start));
  };
  // A compound that starts with `.`, `:` or `[` has no tag; `name` then returns an empty string
  // without moving, which later means any tag.
  c.tag = name();
  while (i < text.size()) {
    // The double colon has to be tried before the single one. Otherwise `::after` would be read as
    // a state with an empty name followed by a state called `after`.
    if (text.substr(i, 2) == "::") {
      i += 2;
      c.pseudo_element = name();
    } else if (text[i] == ':') {
      ++i;
      c.states.insert(name());
    } else if (text[i] == '.') {
      ++i;
      c.classes.insert(name());
    } else if (text[i] == '[') {
      size_t end = text.find(']', i);
      c.attributes.insert(std::string(text.substr(i + 1, end - i - 1)));
      i = end + 1;
    } else {
      // Syntax outside the supported subset, such as the parenthesis in `:not(...)`, fails the
      // running test instead of being dropped quietly. The parts read up to there are still
      // returned.
      ADD_FAILURE() << "cannot read selector " << text;
      break;
    }
  }
  return c;
}

// Cuts the text at whitespace and combinators. For `div.card > summary` the first space ends
// `div.card`, the `>` is kept in `pending`, and `summary` is stored with it when the text ends.
std::vector<Step> parse_selector(std::string_view text) {
  std::vector<Step> steps;
  std::string current;
  char pending = ' ';
  auto flush = [&] {
    // Returning before `pending` is reset matters: the space after a `>` also flushes, with
    // nothing collected, and must not turn the child combinator back into a descendant one.
    if (current.empty()) return;
    steps.push_back({parse_compound(current), pending});
    current.clear();
    pending = ' ';
  };
  for (char ch : text) {
    if (ch == '>' || ch == '~' || ch == '+') {
      flush();
      pending = ch;
    } else if (std::isspace(static_cast<unsigned char>(ch))) {
      flush();
    } else {
      current += ch;
    }
  }
  // The last compound has no separator behind it, so it is stored here.
  flush();
  return steps;
}

// Counts classes, states and attributes first, tags and pseudo-elements second; `*` counts for
// nothing. `button.btn.btn-primary:hover` gives {3, 1} and `details.build-checks[open] > summary`
// gives {2, 2}, so the first wins because the tuple compares its first number first.
std::tuple<int, int> specificity(const std::vector<Step>& steps) {
  int b = 0, c = 0;
  for (const auto& step : steps) {
    const Compound& x = step.compound;
    b += static_cast<int>(x.classes.size() + x.states.size() + x.attributes.size());
    c += (!x.tag.empty() && x.tag != "*") + !x.pseudo_element.empty();
  }
  return {b, c};
}

class Sheet {
 public:
  explicit Sheet(std::string_view css) {
    std::string text;
    // Comments go before any parsing, so that braces, colons or semicolons inside them cannot be
    // taken for structure.
    for (size_t i = 0; i < css.size(); ++i) {
      if (css.substr(i, 2) == "/*") {
        // This leaves `i` on the closing slash, and the loop's own increment then steps past it.
        i = css.find("*/", i) + 1;
        continue;
      }
      text += css[i];
    }
    size_t at = 0;
    read_block(text, at, "");
  }

  // The winning value of one of `properties` (a longhand and its shorthand) on
  // the last compound of `path`, whose earlier compounds are its ancestors.
  std::string value(std::string_view path, const std::vector<std::string_view>& properties,
                    const std::set<std::string>& media = {}) const {
    // The path goes through the selector parser, but `matches` ignores the combinators written in
    // it: each compound is taken as the parent of the next, whether a space or a `>` stands
    // between them.
    std::vector<Step> chain = parse_selector(path);
    const Declaration* best = nullptr;
    // Tuples compare from left to right, which gives the cascade's order: importance first, then
    // specificity, then position in the sheet.
    std::tuple<bool, std::tuple<int, int>, size_t> best_key{};
    for (const Rule& rule : rules_) {
      // Conditions are compared as text, not evaluated. A caller has to name each condition that
      // holds, and a rule whose condition is not in the set takes no part.
      if (!rule.media.empty() && !media.count(rule.media)) continue;
      if (!matches(rule.selector, rule.selector.size(), chain, chain.size())) continue;
      for (const Declaration& d : rule.declarations) {
        bool wanted = false;
        for (auto p : properties) wanted |= d.property == p;
        if (!wanted) continue;
        std::tuple<bool, std::tuple<int, int>, size_t> key{d.important, rule.specificity,
                                                           rule.order};
        // `order` differs between rules, so equal keys come only from two declarations in one
        // rule. With `>=` the later of them wins, as it does in CSS; `>` would keep the earlier.
        if (!best || key >= best_key) {
          best = &d;
          best_key = key;
        }
      }
    }
    // The marker keeps a property that no rule sets apart from one declared as `none` or `0`.
    return best ? best->value : "<unset>";
  }

 private:
  // The element must have everything the selector asks for and may have more, so `.btn` also
  // matches `button.btn.btn-primary:hover`.
  static bool matches_one(const Compound& s, const Compound& e) {
    if (!s.tag.empty() && s.tag != "*" && s.tag != e.tag) return false;
    // Compared for equality, unlike the sets: a rule for `::after` must not style the element
    // itself, and a rule for the element must not style its `::after`.
    if (s.pseudo_element != e.pseudo_element) return false;
    for (const auto& c : s.classes)
      if (!e.classes.count(c)) return false;
    for (const auto& c : s.states)
      if (!e.states.count(c)) return false;
    for (const auto& c : s.attributes)
      if (!e.attributes.count(c)) return false;
    return true;
  }

  // Selector steps [0, n) against the element chain [0, m), right to left.
  static bool matches(const std::vector<Step>& sel, size_t n, const std::vector<Step>& chain,
                      size_t m) {
    // `n` must be at least 1. Running out of elements while steps remain (`m` is 0) means no
    // match.
    if (m == 0 || !matches_one(sel[n - 1].compound, chain[m - 1].compound)) return false;
    if (n == 1) return true;
    // A step's combinator ties it to the step on its left, so it decides where the next step to
    // the left may be found.
    char combinator = sel[n - 1].combinator;
    if (combinator == '>') return matches(sel, n - 1, chain, m - 1);
    if (combinator != ' ') return false;
    // Each ancestor is tried from the nearest outward, because the nearest fit may fail further
    // left. For `.a > .b .c` on the chain a, b, b, c the inner b has b as its parent and fails,
    // while the outer b has a and succeeds.
    for (size_t k = m - 1; k > 0; --k)
      if (matches(sel, n - 1, chain, k)) return true;
    return false;
  }

  // Reads rules from `at` up to the brace that closes the current block or the end of the text.
  // `at` is shared with the nested call, so the outer one goes on where the inner one stopped.
  void read_block(const std::string& text, size_t& at, const std::string& media) {
    while (at < text.size()) {
      size_t open = text.find_first_of("{}", at);
      if (open == std::string::npos) return;
      // Plain rules and skipped at-rules consume their own closing brace below, so one met here
      // ends the block this call was made for.
      if (text[open] == '}') {
        at = open + 1;
        return;
      }
      std::string prelude = trim(std::string_view(text).substr(at, open - at));
      at = open + 1;
      if (prelude.starts_with("@media")) {
        // Dropping the six characters of `@media` leaves the bare condition, such as `(max-width:
        // 900px)`, which is the text callers of `value` pass.
        read_block(text, at, trim(prelude.substr(6)));
      } else if (prelude.starts_with("@")) {
        // Any other block at-rule is skipped with its contents. Counting braces is needed for
        // nested ones: `@keyframes x { 50% { top: 0 } }` goes 1, 2, 1, 0, and `at` ends just
        // behind the last brace.
        for (int depth = 1; depth > 0; ++at)
          depth += text[at] == '{' ? 1 : text[at] == '}' ? -1 : 0;
      } else {
        size_t close = text.find('}', at);
        Rule rule;
        rule.media = media;
        std::string_view body = std::string_view(text).substr(at, close - at);
        at = close + 1;
        while (!body.empty()) {
          std::string_view decl = body.substr(0, body.find(';'));
          // The last declaration may lack its semicolon; the cap then stops the removal at the
          // end. `color: red` has 10 characters, so 10 are removed and not 11.
          body.remove_prefix(std::min(body.size(), decl.size() + 1));
          // Only the first colon separates, so a value may contain others. Blank pieces, such as
          // the space after the last semicolon, have none and are skipped.
          size_t colon = decl.find(':');
          if (colon == std::string_view::npos) continue;
          Declaration d{trim(decl.substr(0, colon)), trim(decl.substr(colon + 1))};
          // The flag moves out of the value so that expected values can be written without it: `0
          // !important` becomes `0` once its last ten characters and the space are gone.
          if (d.value.ends_with("!important")) {
            d.important = true;
            d.value = trim(d.value.substr(0, d.value.size() - 10));
          }
          rule.declarations.push_back(d);
        }
        std::string_view selectors = prelude;
        // Each selector of a comma list gets its own rule, since specificity belongs to the
        // selector that matched and not to the list.
        while (!selectors.empty()) {
          std::string_view one = selectors.substr(0, selectors.find(','));
          selectors.remove_prefix(std::min(selectors.size(), one.size() + 1));
          Rule copy = rule;
          copy.selector = parse_selector(one);
          copy.specificity = specificity(copy.selector);
          // The index in `rules_` serves as source order. Blocks inside `@media` append to the
          // same vector while the text is read, so they keep their place among the plain rules.
          copy.order = rules_.size();
          rules_.push_back(std::move(copy));
        }
      }
    }
  }

  std::vector<Rule> rules_;
};

// Parsed on first use and then shared by the tests. A selector that cannot be read is therefore
// reported in whichever test asks first.
const Sheet& sheet() {
  static const Sheet parsed(bq::ui::style_sheet());
  return parsed;
}

// Shorthand and longhand compete as one property here, because a later `background` also overrides
// an earlier `background-color`.
const std::vector<std::string_view> kFill = {"background", "background-color"};

TEST(StyleCascade, ButtonsKeepTheirOwnFillWhenPressedOrDisabled) {
  struct Case {
    const char* element;
    const char* fill;
  };
  // Expected values are the declared text; `var()` is not resolved, so two variables holding the
  // same colour still count as different. A state applies only if the path spells it out.
  const Case cases[] = {
      {"button.btn:hover", "var(--border)"},
      {"button.btn:hover:active", "var(--bg3)"},
      {"button.btn:disabled:hover:active", "var(--bg2)"},
      {"button.btn.btn-primary:hover", "var(--blue-hover)"},
      {"button.btn.btn-primary:hover:active", "var(--blue-bg)"},
      {"button.btn.btn-primary:disabled:hover:active", "var(--blue-bg)"},
      {"button.btn.btn-manual", "var(--bg3)"},
      {"button.btn.btn-manual:hover", "var(--bg2)"},
      {"button.btn.btn-manual:disabled:hover:active", "var(--bg3)"},
      {"button.btn.btn-publish:hover", "var(--violet-hover)"},
      {"button.btn.btn-publish:active", "var(--violet-bg)"},
      {"button.btn.btn-publish:disabled:hover:active", "var(--violet-bg)"},
      // The Google Play button stays green however it is pressed: by mouse
      // (hovered too) or by touch (pressed without hover).
      {"button.btn.btn-publish.btn-publish-android", "var(--green-bg)"},
      {"button.btn.btn-publish.btn-publish-android:active", "var(--green-bg)"},
      {"button.btn.btn-publish.btn-publish-android:hover:active", "var(--green-bg)"},
      {"button.btn.btn-publish.btn-publish-android:disabled:hover:active", "var(--green-bg)"},
      {"button.btn-build.btn-build-ios:hover", "var(--blue-hover)"},
      {"button.btn-build.btn-build-android:hover", "var(--android-hover)"},
      {"button.btn-build.btn-build-android-secondary:hover", "var(--android-bg)"},
      {"button.btn.btn-icon:hover:active", "var(--bg3)"},
      // Buttons that also carry "btn" keep their own look over it.
      {"button.btn.picker-open-btn", "var(--bg1)"},
      {"button.btn.picker-open-btn:hover", "var(--bg3)"},
      {"button.btn.picker-open-btn:hover:active", "var(--bg2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(sheet().value(c.element, kFill), c.fill) << c.element;

  // `none` has to be declared by a rule that wins for the disabled button. If no rule set a filter
  // at all, the lookup would give `<unset>` and the case would fail.
  const std::pair<const char*, const char*> filters[] = {
      {"button.btn.btn-primary:active", "brightness(0.92)"},
      {"button.btn.btn-primary:disabled:active", "none"},
      {"button.btn.btn-publish:hover:active", "brightness(0.92)"},
      {"button.btn.btn-publish.btn-publish-android:hover", "brightness(1.12)"},
      {"button.btn.btn-publish.btn-publish-android:hover:active", "brightness(0.92)"},
      {"button.btn.btn-publish:disabled:active", "none"},
      {"button.btn-remove:hover:active", "brightness(0.9)"},
  };
  for (const auto& [element, filter] : filters)
    EXPECT_EQ(sheet().value(element, {"filter"}), filter) << element;

  struct Other {
    const char* element;
    const char* property;
    const char* value;
  };
  const Other others[] = {
      {"button.btn.btn-primary.picker-new-btn", "padding", "var(--s3) var(--s5)"},
      {"button.btn.picker-new-btn", "font-size", "var(--fs-lead)"},
      {"button.btn.picker-open-btn", "border-radius", "var(--r-md)"},
      {"button.btn.ws-settings-btn", "justify-content", "flex-start"},
      {"button.btn.btn-sm", "padding", "var(--s1) var(--s3)"},
      {"button.btn.btn-icon", "padding", "0"},
  };
  for (const auto& o : others)
    EXPECT_EQ(sheet().value(o.element, {o.property}), o.value) << o.element << " " << o.property;
}

TEST(StyleCascade, StateClassesWinOverTheirBase) {
  struct Case {
    const char* element;
    std::vector<std::string_view> properties;
    const char* value;
  };
  // Where `border-color` and `border` are asked together, the winner's whole text is returned. A
  // winning `border` shorthand with width and style would fail the comparison, so these cases also
  // check that the colour alone was set last.
  const Case cases[] = {
      {"button.ws-step.ws-step-active:hover", kFill, "var(--blue-dark)"},
      {"button.ws-step.ws-step-active:hover", {"color"}, "var(--text1)"},
      {"span.ws-step-mark.mark-done", kFill, "var(--green-bg)"},
      {"span.ws-step-mark.mark-attn", {"color"}, "var(--yellow)"},
      {"span.drawer-dot.dot-err", kFill, "var(--red)"},
      {"span.drawer-dot.dot-run", {"animation"}, "pulse 1.2s ease-in-out infinite"},
      {"button.lang-tab-add.lang-tab-add-open", kFill, "var(--bg2)"},
      {"input.text-input.input-invalid:focus", {"border-color", "border"}, "var(--red-bg)"},
      {"input.text-input:focus", {"border-color", "border"}, "var(--blue-bg)"},
      {"p.hint.hint-error", {"color"}, "var(--red)"},
      {"p.hint.card-hint", {"margin"}, "0 0 var(--s4)"},
      {"span.char-count.char-over", {"color"}, "var(--red)"},
      {"span.tab-badge.tab-badge-empty", {"color"}, "var(--text4)"},
      {"p.artifact-line.artifact-none", {"color"}, "var(--text4)"},
      {"div.drawer-error p.log-line.log-error", {"color"}, "var(--red)"},
      {"li.check-row.check-bad span.check-mark", {"color"}, "var(--yellow)"},
      {"details.build-checks > summary", {"color"}, "var(--text3)"},
      {"details.build-checks[open] > summary", {"color"}, "var(--text2)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sheet().value(c.element, c.properties), c.value) << c.element;
}

TEST(StyleCascade, NestedAndCombinedClasses) {
  struct Case {
    const char* element;
    std::vector<std::string_view> properties;
    const char* value;
  };
  // `:last-child` is not worked out from the structure; it is a state like `:hover` that the path
  // claims. The `details` step in the second case puts the field one level deeper, where a rule
  // for direct children of the card must not reach it.
  const Case cases[] = {
      // Only a field that is the card's own last child drops its margin.
      {"div.card > div.settings-field:last-child", {"margin-bottom"}, "0"},
      {"div.card > details.inline-form > div.settings-field:last-child",
       {"margin-bottom"},
       "var(--s5)"},
      {"div.card > div.settings-field", {"margin-bottom"}, "var(--s5)"},
      {"div.card.platform-card > div.settings-field", {"margin-bottom"}, "var(--s2)"},
      {"div.settings-path-row > input.text-input.settings-short-input", {"width"}, "110px"},
      {"div.log-scroll.drawer-log.install-log", {"max-height"}, "180px"},
      {"div.build-config-field p.settings-hint", {"margin"}, "0"},
      {"div.card.doctor", {"padding"}, "var(--s3) var(--s4)"},
      {"div.card.card-screenshots", {"padding"}, "var(--s5) 0 0"},
      {"div.platform-cards > div.card", {"margin-bottom"}, "0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sheet().value(c.element, c.properties), c.value) << c.element;
}

TEST(StyleCascade, NarrowWindowsAndTouchPointers) {
  // These must equal the sheet's own conditions character for character, spaces included, or the
  // rules under them would not take part.
  const std::string w900 = "(max-width: 900px)", w760 = "(max-width: 760px)",
                    w640 = "(max-width: 640px)", coarse = "(pointer: coarse)";
  // Width conditions overlap: a window of 640px also meets the 760px and 900px limits, so the
  // narrower sets include the wider conditions. `touch` has no width condition and stands for a
  // wide window with a coarse pointer.
  const std::set<std::string> wide, at760{w900, w760}, at640{w900, w760, w640}, touch{coarse};
  struct Case {
    const char* element;
    std::vector<std::string_view> properties;
    // A reference, so the sets above must outlive the table that points to them.
    const std::set<std::string>& media;
    const char* value;
  };
  const Case cases[] = {
      {"div.ws", {"grid-template-columns"}, wide, "232px minmax(0, 1fr)"},
      {"div.ws", {"grid-template-columns"}, at760, "1fr"},
      {"div.ws div.ws-group-label", {"display"}, at760, "none"},
      {"span.drawer-chip-text", {"display"}, at760, "none"},
      {"div.step-head h1", {"font-size"}, wide, "var(--fs-display)"},
      {"div.step-head h1", {"font-size"}, at760, "var(--fs-h1)"},
      {"div.card.card-screenshots", {"padding"}, at640, "var(--s4) 0 0"},
      {"div.card", {"border-radius"}, at640, "var(--r-md)"},
      {"div.settings-popup.settings-popup-wide", {"transform"}, at640, "translateY(-50%)"},
      {"div.settings-popup div.settings-header", {"top"}, at640, "calc(-1 * var(--s5))"},
      {"button.btn-theme", {"width"}, touch, "44px"},
      {"button.btn.btn-sm", {"min-height"}, touch, "44px"},
      {"button.ws-step", {"min-height"}, wide, "38px"},
      {"button.ws-step", {"min-height"}, touch, "44px"},
      {"button.lang-tab-remove", {"width"}, touch, "36px"},
      {"button.lang-tab-remove svg.icon", {"width"}, touch, "13px"},
      {"button.btn.btn-generate svg.icon", {"width"}, at640, "17px"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sheet().value(c.element, c.properties, c.media), c.value) << c.element;
}

}  // namespace
