#pragma once
// The element tree as values, its builders and the typed events.
//
//   namespace h = bq::ui::html;
//   h::div(h::cls("card"), h::cls_if("busy", busy),
//          h::h2("Title"),
//          h::button(h::on_click([=] { count.set(count.peek() + 1); }), "Save"));
//
// Builder arguments, in any order: modifiers (attributes, classes, key,
// handlers), child elements, texts (always text, never markup), vectors of
// elements (a list) and std::optional<Element>.
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "ui/reactive.hpp"

namespace bq::ui {

class Cx;
class Element;

struct ClickEvent {
  bool ctrl = false, shift = false, alt = false, meta = false;
};
struct InputEvent {
  std::string value;
  bool checked = false;
};
struct ChangeEvent {
  std::string value;
  bool checked = false;
};
struct KeyEvent {
  std::string key;
  bool ctrl = false, shift = false, alt = false, meta = false;
};
struct FocusEvent {};

namespace detail {

// Blocks for the element tree, recycled from render to render: the nodes a
// render builds take the blocks that the nodes it replaced gave back, instead
// of a trip through the heap each. One free list per thread and size class;
// blocks freed on another thread join that thread's list.
void* node_block(std::size_t size);
void free_node_block(void* block, std::size_t size) noexcept;

template <class T>
struct NodeAllocator {
  using value_type = T;
  NodeAllocator() = default;
  template <class U>
  NodeAllocator(const NodeAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(node_block(n * sizeof(T))); }
  void deallocate(T* block, std::size_t n) noexcept { free_node_block(block, n * sizeof(T)); }
  template <class U>
  bool operator==(const NodeAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T, class... Args>
std::shared_ptr<T> make_node(Args&&... args) {
  return std::allocate_shared<T>(NodeAllocator<T>{}, std::forward<Args>(args)...);
}

enum class EventKind : uint8_t { click, input, change, keydown, focus, blur };
std::string_view event_name(EventKind kind);

// What the page sends with an event; each handler takes its typed slice.
struct RawEvent {
  std::string value;
  bool checked = false;
  std::string key;
  bool ctrl = false, shift = false, alt = false, meta = false;
};

struct Handler {
  EventKind kind;
  std::function<void(const RawEvent&)> call;
};

struct PropsBox {
  virtual ~PropsBox() = default;
  virtual Element render(Cx& cx) const = 0;
  // Equal props let a child keep its last output when its parent renders.
  virtual bool same_as(const PropsBox& other) const = 0;
};

template <class T>
using NodeVector = std::vector<T, NodeAllocator<T>>;

// The fields a diff reads for every node come first, so that matching a row
// of a long list touches as few cache lines as it can.
struct VNode {
  enum class Kind : uint8_t { element, text, fragment, component };
  Kind kind = Kind::fragment;
  std::optional<bool> checked;
  // Components: the render function identifies the component.
  const void* component = nullptr;
  std::optional<std::string> key;
  std::shared_ptr<const PropsBox> props;
  std::string tag;  // element tag; the text of a text node
  NodeVector<Element> children;
  NodeVector<std::string> classes;
  std::vector<std::pair<std::string, std::string>> attributes;  // sorted by name
  std::vector<Handler> handlers;
  std::optional<std::string> value;          // the live value of input, textarea, select
  const char* component_name = "component";  // lives as long as the program
};

}  // namespace detail

class Element {
 public:
  Element() = default;  // renders nothing
  explicit Element(std::shared_ptr<detail::VNode> node) : node_(std::move(node)) {}

  // Identity among siblings: give every item of a list that can move, appear or
  // disappear a key from its data. Siblings are keyed all or none.
  Element& key(std::string key) &;
  Element&& key(std::string key) &&;

  bool empty() const { return !node_; }
  const std::shared_ptr<detail::VNode>& node() const { return node_; }

 private:
  std::shared_ptr<detail::VNode> node_;
};

Element text(std::string content);
Element fragment(std::vector<Element> children);

template <class... Children>
Element fragment(Children&&... children) {
  std::vector<Element> list;
  (list.push_back(Element(std::forward<Children>(children))), ...);
  return fragment(std::move(list));
}

// The element that make returns, or nothing.
template <class F>
Element when(bool condition, F&& make) {
  if (!condition) return {};
  return Element(std::forward<F>(make)());
}

// One element per item of range, in order.
template <class Range, class F>
std::vector<Element> each(const Range& range, F&& make) {
  std::vector<Element> out;
  for (const auto& item : range) out.push_back(Element(make(item)));
  return out;
}

namespace detail {

template <class P>
struct PropsOf final : PropsBox {
  using Render = Element (*)(Cx&, const P&);
  PropsOf(Render fn, P p) : render_fn(fn), props(std::move(p)) {}
  Element render(Cx& cx) const override { return render_fn(cx, props); }
  bool same_as(const PropsBox& other) const override {
    if constexpr (std::equality_comparable<P>) {
      if (typeid(other) != typeid(PropsOf)) return false;
      const auto& that = static_cast<const PropsOf&>(other);
      return that.render_fn == render_fn && that.props == props;
    } else {
      return false;
    }
  }
  Render render_fn;
  P props;
};

struct NoProps {
  bool operator==(const NoProps&) const = default;
};

Element make_component(const void* id, const char* name, std::shared_ptr<const PropsBox> props);

// The props type's name for messages, worked out once per type rather than
// for every element.
template <class P>
const char* props_type_name() {
  static const std::string name = type_name(typeid(P));
  return name.c_str();
}

}  // namespace detail

// A child component. Its state lives as long as it keeps its place (and key)
// among its siblings; it renders again when a signal it read changes, and when
// its parent renders with props that differ (props without == always differ).
template <class P>
Element component(Element (*render)(Cx&, const P&), P props) {
  return detail::make_component(reinterpret_cast<const void*>(render), detail::props_type_name<P>(),
                                detail::make_node<detail::PropsOf<P>>(render, std::move(props)));
}

Element component(Element (*render)(Cx&));

namespace html {

namespace detail {
using namespace bq::ui::detail;

struct Attribute {
  std::string name, value;
  bool present = true;
};
struct ClassName {
  std::string names;  // one or more, separated by spaces
  bool present = true;
};
struct Key {
  std::string key;
};
struct Value {
  std::string value;
};
struct Checked {
  bool checked;
};
struct HandlerModifier {
  Handler handler;
};

template <class Event, class F>
std::function<void(const RawEvent&)> adapt(F&& fn);

void apply(VNode& node, Attribute&& attribute);
void apply(VNode& node, ClassName&& name);
void apply(VNode& node, Key&& key);
void apply(VNode& node, Value&& value);
void apply(VNode& node, Checked&& checked);
void apply(VNode& node, HandlerModifier&& handler);
void apply(VNode& node, Element&& child);
void apply(VNode& node, std::vector<Element>&& children);
void apply(VNode& node, std::optional<Element>&& child);
void apply(VNode& node, std::string&& content);
void finish(VNode& node);

template <class A>
void apply_any(VNode& node, A&& arg) {
  using D = std::decay_t<A>;
  if constexpr (std::is_convertible_v<D, std::string_view> && !std::is_same_v<D, std::string>)
    apply(node, std::string(std::string_view(arg)));
  else
    apply(node, D(std::forward<A>(arg)));
}

}  // namespace detail

template <class... Args>
Element el(std::string_view tag, Args&&... args) {
  auto node = bq::ui::detail::make_node<bq::ui::detail::VNode>();
  node->kind = bq::ui::detail::VNode::Kind::element;
  node->tag = std::string(tag);
  (detail::apply_any(*node, std::forward<Args>(args)), ...);
  detail::finish(*node);
  return Element(std::move(node));
}

#define BQ_UI_TAG(name, tag)                     \
  template <class... Args>                       \
  Element name(Args&&... args) {                 \
    return el(tag, std::forward<Args>(args)...); \
  }
BQ_UI_TAG(div, "div")
BQ_UI_TAG(span, "span")
BQ_UI_TAG(p, "p")
BQ_UI_TAG(a, "a")
BQ_UI_TAG(button, "button")
BQ_UI_TAG(input, "input")
BQ_UI_TAG(textarea, "textarea")
BQ_UI_TAG(select, "select")
BQ_UI_TAG(option, "option")
BQ_UI_TAG(label, "label")
BQ_UI_TAG(form, "form")
BQ_UI_TAG(h1, "h1")
BQ_UI_TAG(h2, "h2")
BQ_UI_TAG(h3, "h3")
BQ_UI_TAG(h4, "h4")
BQ_UI_TAG(section, "section")
BQ_UI_TAG(header, "header")
BQ_UI_TAG(footer, "footer")
BQ_UI_TAG(main_, "main")
BQ_UI_TAG(nav, "nav")
BQ_UI_TAG(aside, "aside")
BQ_UI_TAG(article, "article")
BQ_UI_TAG(ul, "ul")
BQ_UI_TAG(ol, "ol")
BQ_UI_TAG(li, "li")
BQ_UI_TAG(strong, "strong")
BQ_UI_TAG(em, "em")
BQ_UI_TAG(small, "small")
BQ_UI_TAG(code, "code")
BQ_UI_TAG(pre, "pre")
BQ_UI_TAG(img, "img")
BQ_UI_TAG(hr, "hr")
BQ_UI_TAG(br, "br")
BQ_UI_TAG(table, "table")
BQ_UI_TAG(thead, "thead")
BQ_UI_TAG(tbody, "tbody")
BQ_UI_TAG(tr, "tr")
BQ_UI_TAG(th, "th")
BQ_UI_TAG(td, "td")
BQ_UI_TAG(details, "details")
BQ_UI_TAG(summary, "summary")
BQ_UI_TAG(progress, "progress")
BQ_UI_TAG(svg, "svg")
BQ_UI_TAG(path, "path")
BQ_UI_TAG(circle, "circle")
BQ_UI_TAG(rect, "rect")
BQ_UI_TAG(g, "g")
#undef BQ_UI_TAG

inline detail::Attribute attr(std::string name, std::string value) {
  return {std::move(name), std::move(value)};
}
// A boolean attribute (disabled, hidden ...): present or absent.
inline detail::Attribute flag(std::string name, bool present) {
  return {std::move(name), "", present};
}
inline detail::ClassName cls(std::string names) {
  return {std::move(names)};
}
inline detail::ClassName cls_if(std::string names, bool present) {
  return {std::move(names), present};
}
inline detail::Key key(std::string key) {
  return {std::move(key)};
}
// The live value of an input, textarea or select (not the attribute).
inline detail::Value value(std::string value) {
  return {std::move(value)};
}
inline detail::Checked checked(bool on) {
  return {on};
}

inline detail::Attribute id(std::string v) {
  return attr("id", std::move(v));
}
inline detail::Attribute type(std::string v) {
  return attr("type", std::move(v));
}
inline detail::Attribute href(std::string v) {
  return attr("href", std::move(v));
}
inline detail::Attribute target(std::string v) {
  return attr("target", std::move(v));
}
inline detail::Attribute title(std::string v) {
  return attr("title", std::move(v));
}
inline detail::Attribute placeholder(std::string v) {
  return attr("placeholder", std::move(v));
}
inline detail::Attribute name(std::string v) {
  return attr("name", std::move(v));
}
inline detail::Attribute src(std::string v) {
  return attr("src", std::move(v));
}
inline detail::Attribute alt(std::string v) {
  return attr("alt", std::move(v));
}
inline detail::Attribute for_id(std::string v) {
  return attr("for", std::move(v));
}
inline detail::Attribute role(std::string v) {
  return attr("role", std::move(v));
}
inline detail::Attribute aria_label(std::string v) {
  return attr("aria-label", std::move(v));
}
// Key presses of these keys (space-separated names, e.g. "Escape") that reach
// this element's keydown handler go no further up the page. The page decides
// at once, before the program sees the event, so this is declared, not coded.
inline detail::Attribute stop_keys(std::string keys) {
  return attr("data-bq-stop-keys", std::move(keys));
}
// A click on this element goes no further up the page (a remove button inside
// a clickable tab). Declared, like stop_keys.
inline detail::Attribute stop_click() {
  return attr("data-bq-stop-click", "true");
}
inline detail::Attribute aria_hidden() {
  return attr("aria-hidden", "true");
}
inline detail::Attribute view_box(std::string v) {
  return attr("viewBox", std::move(v));
}
inline detail::Attribute d(std::string v) {
  return attr("d", std::move(v));
}
inline detail::Attribute disabled(bool on) {
  return flag("disabled", on);
}
inline detail::Attribute hidden(bool on) {
  return flag("hidden", on);
}
inline detail::Attribute readonly(bool on) {
  return flag("readonly", on);
}
inline detail::Attribute selected(bool on) {
  return flag("selected", on);
}
inline detail::Attribute multiple(bool on) {
  return flag("multiple", on);
}

// Handlers take their typed event, or nothing.
template <class F>
detail::HandlerModifier on_click(F fn) {
  return {{detail::EventKind::click, detail::adapt<ClickEvent>(std::move(fn))}};
}
template <class F>
detail::HandlerModifier on_input(F fn) {
  return {{detail::EventKind::input, detail::adapt<InputEvent>(std::move(fn))}};
}
template <class F>
detail::HandlerModifier on_change(F fn) {
  return {{detail::EventKind::change, detail::adapt<ChangeEvent>(std::move(fn))}};
}
template <class F>
detail::HandlerModifier on_keydown(F fn) {
  return {{detail::EventKind::keydown, detail::adapt<KeyEvent>(std::move(fn))}};
}
template <class F>
detail::HandlerModifier on_focus(F fn) {
  return {{detail::EventKind::focus, detail::adapt<FocusEvent>(std::move(fn))}};
}
template <class F>
detail::HandlerModifier on_blur(F fn) {
  return {{detail::EventKind::blur, detail::adapt<FocusEvent>(std::move(fn))}};
}

namespace detail {

template <class Event>
Event typed(const RawEvent& raw) {
  if constexpr (std::is_same_v<Event, ClickEvent>)
    return {raw.ctrl, raw.shift, raw.alt, raw.meta};
  else if constexpr (std::is_same_v<Event, InputEvent> || std::is_same_v<Event, ChangeEvent>)
    return {raw.value, raw.checked};
  else if constexpr (std::is_same_v<Event, KeyEvent>)
    return {raw.key, raw.ctrl, raw.shift, raw.alt, raw.meta};
  else
    return {};
}

template <class Event, class F>
std::function<void(const RawEvent&)> adapt(F&& fn) {
  if constexpr (std::is_invocable_v<F&, const Event&>)
    return [fn = std::forward<F>(fn)](const RawEvent& raw) mutable { fn(typed<Event>(raw)); };
  else
    return [fn = std::forward<F>(fn)](const RawEvent&) mutable { fn(); };
}

}  // namespace detail

}  // namespace html

}  // namespace bq::ui
