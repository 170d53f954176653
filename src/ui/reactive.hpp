#pragma once
// The reactive core: signals, memos, effects and the scopes that own them.
// Everything here lives on the one UI thread; nothing is locked.
//
// Handles (Signal, Memo, Scope) are cheap to copy and capture by value. A handle
// whose scope has been disposed stops the program when it is read or written:
// that is a programming error, never a state a user can reach.
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace bq::ui {

namespace detail {

class Runtime;
struct Observer;
struct TaskState;

[[noreturn]] void fatal(const std::string& message);
std::string type_name(std::type_index type);

enum class Freshness : uint8_t { clean, check, dirty };

// Something that can be read with tracking: a signal or a memo.
struct Source {
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  virtual ~Source();
  // Memos bring themselves up to date here; signals are always current.
  virtual void refresh() {}
  void unlink_subscribers();

  std::vector<Observer*> subscribers;
  uint64_t version = 0;
};

// Something that re-runs when what it read changes: a memo, an effect or a
// component.
struct Observer {
  Observer() = default;
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;
  virtual ~Observer();
  virtual void mark(Freshness freshness) = 0;
  // Brings the sources up to date; true when one of them announced a change
  // since this observer last ran (or it was never run).
  bool stale();
  void drop_sources();

  struct Link {
    Source* source;
    uint64_t seen;
  };
  std::vector<Link> sources;
  Freshness freshness = Freshness::dirty;
};

struct Disposable {
  virtual ~Disposable() = default;
  virtual void dispose() = 0;
};

// Records a tracked read of source by the observer that is running, if any.
void track(Source& source);
// A source's value changed: its readers are marked and a flush is scheduled.
void announce(Source& source, Runtime* runtime);
// Runs body with observer as the one that records reads; its old reads are
// forgotten first.
void run_tracked(Observer& observer, const std::function<void()>& body);
Observer* swap_current_observer(Observer* observer);

struct ScopeNode;
Runtime* runtime_of(const ScopeNode& scope);
void adopt(ScopeNode& scope, std::shared_ptr<Disposable> owned);
void add_context(ScopeNode& scope, std::type_index type, std::shared_ptr<void> value);
const void* find_context(const ScopeNode& scope, std::type_index type);
void check_alive(const ScopeNode& scope);

template <class T>
struct SignalNode final : Source, Disposable {
  SignalNode(Runtime* owner, T initial) : runtime(owner), value(std::move(initial)) {}
  void dispose() override {
    disposed = true;
    unlink_subscribers();
    value.reset();
  }
  void check_readable() const {
    if (disposed)
      fatal("a signal of " + type_name(typeid(T)) + " was used after its scope was disposed");
    if (writing)
      fatal("a signal of " + type_name(typeid(T)) + " was read while it was being written");
  }
  Runtime* runtime;
  std::optional<T> value;
  bool disposed = false;
  bool writing = false;
};

template <class T>
struct MemoNode final : Source, Observer, Disposable {
  MemoNode(Runtime* owner, std::function<T()> compute_fn,
           std::function<bool(const T&, const T&)> same_fn)
      : runtime(owner), compute(std::move(compute_fn)), same(std::move(same_fn)) {}
  void dispose() override {
    disposed = true;
    unlink_subscribers();
    drop_sources();
    compute = nullptr;
    value.reset();
  }
  void mark(Freshness next) override {
    if (next <= freshness) return;
    bool was_clean = freshness == Freshness::clean;
    freshness = next;
    if (was_clean)
      for (Observer* reader : std::vector<Observer*>(subscribers)) reader->mark(Freshness::check);
  }
  void refresh() override {
    if (disposed)
      fatal("a memo of " + type_name(typeid(T)) + " was used after its scope was disposed");
    if (computing)
      fatal("a memo of " + type_name(typeid(T)) + " read itself while it was computing");
    if (!stale()) return;
    computing = true;
    std::optional<T> next;
    run_tracked(*this, [&] { next.emplace(compute()); });
    computing = false;
    freshness = Freshness::clean;
    if (!value || !same(*value, *next)) {
      value = std::move(next);
      ++version;
    }
  }
  Runtime* runtime;
  std::function<T()> compute;
  std::function<bool(const T&, const T&)> same;
  std::optional<T> value;
  bool disposed = false;
  bool computing = false;
};

template <class T>
bool equal_or_never(const T& a, const T& b) {
  if constexpr (std::equality_comparable<T>)
    return a == b;
  else
    return false;
}

struct EffectNode;
std::shared_ptr<EffectNode> make_effect(ScopeNode& scope, std::function<void()> run);

}  // namespace detail

// A scope owns signals, memos, effects, tasks, contexts and child scopes;
// disposing it cancels its tasks first, then disposes everything else it owns.
class Scope {
 public:
  Scope() = default;
  // The scope at the top of a tree, with its own runtime on ui_io.
  static Scope create_root(boost::asio::io_context& ui_io);

  Scope child() const;
  void dispose() const;
  bool alive() const;
  void on_cleanup(std::function<void()> cleanup) const;

  // Context, looked up by type through this scope and the ones above it; a
  // lower provider of the same type shadows a higher one. Give each context its
  // own type so that two values never compete for one slot.
  template <class T>
  void provide(T value) const {
    detail::add_context(node(), typeid(T), std::make_shared<T>(std::move(value)));
  }
  template <class T>
  const T* find() const {
    return static_cast<const T*>(detail::find_context(node(), typeid(T)));
  }
  // Stops the program with "Could not find context {type}" when nobody above
  // provides one: a programming error.
  template <class T>
  const T& expect() const {
    if (const T* found = find<T>()) return *found;
    detail::fatal("Could not find context " + detail::type_name(typeid(T)));
  }

  detail::ScopeNode& node() const;
  explicit Scope(std::shared_ptr<detail::ScopeNode> node) : node_(std::move(node)) {}
  bool operator==(const Scope&) const = default;

 private:
  std::shared_ptr<detail::ScopeNode> node_;
};

template <class T>
class Signal {
 public:
  Signal() = default;
  // Tracked: the memo, effect or component that reads it runs again on change.
  const T& get() const {
    auto& n = node();
    n.check_readable();
    detail::track(n);
    return *n.value;
  }
  // Untracked read.
  const T& peek() const {
    auto& n = node();
    n.check_readable();
    return *n.value;
  }
  // Announces only a value that differs (when T has ==).
  void set(T value) const {
    auto& n = node();
    n.check_readable();
    if (detail::equal_or_never(*n.value, value)) return;
    *n.value = std::move(value);
    detail::announce(n, n.runtime);
  }
  // Applies change to the value in place and announces afterwards, also when
  // the change altered nothing. Reading the signal inside change is an error.
  template <class F>
  void write(F&& change) const {
    auto& n = node();
    n.check_readable();
    n.writing = true;
    std::forward<F>(change)(*n.value);
    n.writing = false;
    detail::announce(n, n.runtime);
  }
  bool alive() const { return node_ && !node_->disposed; }
  bool operator==(const Signal&) const = default;

  explicit Signal(std::shared_ptr<detail::SignalNode<T>> node) : node_(std::move(node)) {}

 private:
  detail::SignalNode<T>& node() const {
    if (!node_)
      detail::fatal("an empty signal handle of " + detail::type_name(typeid(T)) + " was used");
    return *node_;
  }
  std::shared_ptr<detail::SignalNode<T>> node_;
};

template <class T>
class Memo {
 public:
  Memo() = default;
  // Tracked; computes first if what it read has changed since.
  const T& get() const {
    auto& n = node();
    n.refresh();
    detail::track(n);
    return *n.value;
  }
  const T& peek() const {
    auto& n = node();
    n.refresh();
    return *n.value;
  }
  bool alive() const { return node_ && !node_->disposed; }
  bool operator==(const Memo&) const = default;

  explicit Memo(std::shared_ptr<detail::MemoNode<T>> node) : node_(std::move(node)) {}

 private:
  detail::MemoNode<T>& node() const {
    if (!node_)
      detail::fatal("an empty memo handle of " + detail::type_name(typeid(T)) + " was used");
    return *node_;
  }
  std::shared_ptr<detail::MemoNode<T>> node_;
};

template <class T>
Signal<T> create_signal(const Scope& owner, T initial) {
  auto& scope = owner.node();
  detail::check_alive(scope);
  auto node =
      std::make_shared<detail::SignalNode<T>>(detail::runtime_of(scope), std::move(initial));
  detail::adopt(scope, node);
  return Signal<T>(std::move(node));
}

// A memo computes once, at creation, then again when something it read has
// changed and it is read; it announces a new value only when same(old, new) is
// false (by default: ==, or always when T has no ==).
template <class F, class Same>
auto create_memo(const Scope& owner, F compute, Same same) {
  using T = std::decay_t<std::invoke_result_t<F&>>;
  auto& scope = owner.node();
  detail::check_alive(scope);
  auto node = std::make_shared<detail::MemoNode<T>>(
      detail::runtime_of(scope), std::function<T()>(std::move(compute)),
      std::function<bool(const T&, const T&)>(std::move(same)));
  detail::adopt(scope, node);
  node->refresh();
  return Memo<T>(std::move(node));
}

template <class F>
auto create_memo(const Scope& owner, F compute) {
  using T = std::decay_t<std::invoke_result_t<F&>>;
  return create_memo(owner, std::move(compute), &detail::equal_or_never<T>);
}

// An effect runs after the render in which it was made has reached the page,
// and again (after the next render) whenever something it read changes.
template <class F>
void create_effect(const Scope& owner, F run) {
  detail::make_effect(owner.node(), std::function<void()>(std::move(run)));
}

// Runs read without recording what it reads.
template <class F>
decltype(auto) untracked(F&& read) {
  struct Restore {
    detail::Observer* saved;
    ~Restore() { detail::swap_current_observer(saved); }
  } restore{detail::swap_current_observer(nullptr)};
  return std::forward<F>(read)();
}

}  // namespace bq::ui
