#pragma once
// Components and hooks.
//
// A component is a function `Element name(Cx& cx, const NameProps& props)` (or
// without props). Hooks keep state in the component's scope across renders and
// are looked up by call order, so call them at the top of the function, every
// render, never under a condition, in a loop or in a handler. A hook whose slot
// held another type on the first render stops the program with the component
// and the slot number. Handlers get no Cx; capture handles ([=]) instead.
#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>

#include "ui/element.hpp"
#include "ui/reactive.hpp"
#include "ui/task.hpp"

namespace bq::ui {

namespace detail {
class ComponentInstance;
void* hook_slot(ComponentInstance& instance, size_t index, std::type_index type,
                const std::function<std::shared_ptr<void>()>& make);
const Scope& instance_scope(const ComponentInstance& instance);
bool instance_first_render(const ComponentInstance& instance);
}  // namespace detail

class Cx {
 public:
  explicit Cx(detail::ComponentInstance& instance) : instance_(instance) {}
  Cx(const Cx&) = delete;
  Cx& operator=(const Cx&) = delete;

  // The component's scope: it owns the component's state and tasks and is
  // disposed when the component leaves the tree. Hand it to work that must end
  // with the component.
  const Scope& scope() const { return detail::instance_scope(instance_); }
  bool first_render() const { return detail::instance_first_render(instance_); }

  // The next hook's slot: made by init on the first render, the same object on
  // every later one.
  template <class T, class Init>
  T& slot(Init&& init) {
    void* found = detail::hook_slot(instance_, next_++, typeid(T), [&]() -> std::shared_ptr<void> {
      return std::make_shared<T>(std::forward<Init>(init)());
    });
    return *static_cast<T*>(found);
  }

 private:
  detail::ComponentInstance& instance_;
  size_t next_ = 0;
};

// A value made once, on the first render, and kept: the general hook.
template <class F>
auto& use_hook(Cx& cx, F init) {
  using T = std::decay_t<std::invoke_result_t<F&>>;
  return cx.slot<T>(std::move(init));
}

template <class T>
requires(!std::invocable<T&>) Signal<T> use_signal(Cx& cx, T initial) {
  return cx.slot<Signal<T>>([&] { return create_signal(cx.scope(), std::move(initial)); });
}

inline Signal<std::string> use_signal(Cx& cx, const char* initial) {
  return use_signal(cx, std::string(initial));
}

// The initial value comes from init, called on the first render only.
template <class F>
requires std::invocable<F&>
auto use_signal(Cx& cx, F init) {
  using T = std::decay_t<std::invoke_result_t<F&>>;
  return cx.slot<Signal<T>>([&] { return create_signal(cx.scope(), init()); });
}

template <class F>
auto use_memo(Cx& cx, F compute) {
  using T = std::decay_t<std::invoke_result_t<F&>>;
  return cx.slot<Memo<T>>([&] { return create_memo(cx.scope(), std::move(compute)); });
}

template <class F, class Same>
auto use_memo(Cx& cx, F compute, Same same) {
  using T = std::decay_t<std::invoke_result_t<F&>>;
  return cx.slot<Memo<T>>(
      [&] { return create_memo(cx.scope(), std::move(compute), std::move(same)); });
}

// Runs after the first render has reached the page, then after each render
// that follows a change of something it read.
template <class F>
void use_effect(Cx& cx, F run) {
  struct Made {};
  cx.slot<Made>([&] {
    create_effect(cx.scope(), std::move(run));
    return Made{};
  });
}

// Provides value to this component and everything below it (first render only).
template <class T>
void provide_context(Cx& cx, T value) {
  struct Provided {};
  cx.slot<Provided>([&] {
    cx.scope().provide(std::move(value));
    return Provided{};
  });
}

// The nearest provided T above, fetched on the first render and kept. Stops the
// program with "Could not find context {type}" when there is none.
template <class T>
T use_context(Cx& cx) {
  return cx.slot<T>([&] { return cx.scope().template expect<T>(); });
}

template <class T>
std::optional<T> try_use_context(Cx& cx) {
  return cx.slot<std::optional<T>>([&]() -> std::optional<T> {
    if (const T* found = cx.scope().template find<T>()) return *found;
    return std::nullopt;
  });
}

namespace detail {
template <class T>
struct ProvideProps {
  T value;
  Element child;
};
template <class T>
Element provide_component(Cx& cx, const ProvideProps<T>& props) {
  provide_context(cx, props.value);
  return props.child;
}
}  // namespace detail

// child with value provided above it: for a test that renders one card with a
// test workspace, or a part of the page that brings its own context.
template <class T>
Element with_context(T value, Element child) {
  return component(&detail::provide_component<T>,
                   detail::ProvideProps<T>{std::move(value), std::move(child)});
}

// Starts the task that make returns, once, on the first render; it belongs to
// the component's scope.
template <class F>
TaskHandle use_spawn(Cx& cx, F make) {
  return cx.slot<TaskHandle>([&] { return spawn(cx.scope(), make()); });
}

// Evaluates js in the page, fire-and-forget, after the pending render has gone
// out. Without a page it is dropped.
void eval_script(std::string js);

}  // namespace bq::ui
