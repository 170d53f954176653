/*
 * Links values to the code that reads them and reruns that code when they change. A tracked read
 * records the source and the version seen; announce raises the version, marks the readers and
 * posts a flush. The flush then renders, sends scripts and runs stale effects, round after round,
 * until no render or effect is waiting. Scopes form a tree that owns effects, tasks, cleanups and
 * contexts, and disposing one takes down everything below it. The links and queues have no lock,
 * so they belong to the UI thread.
 */
#include "ui/reactive.hpp"

#include <cxxabi.h>
#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <cstdlib>

#include "ui/runtime_internal.hpp"

namespace bq::ui::detail {

namespace {

// Null outside a tracked run; reads made then leave no link.
thread_local Observer* current_observer = nullptr;
// Used as a stack: the runtime created last on this thread is the current one.
thread_local std::vector<Runtime*> thread_runtimes;

// A flush that keeps waking itself is a loop in the program (an effect writing
// what it reads); it is stopped rather than left to hang the UI thread.
constexpr int kMaxFlushRounds = 1000;

template <class T>
void erase_value(std::vector<T>& list, const T& value) {
  list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

}  // namespace

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string type_name(std::type_index type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : type.name();
  std::free(name);
  return out;
}

Source::~Source() {
  unlink_subscribers();
}

// Links are raw pointers in both directions, so whichever end dies first must remove itself from
// the other.
void Source::unlink_subscribers() {
  for (Observer* reader : subscribers)
    std::erase_if(reader->sources,
                  [this](const Observer::Link& link) { return link.source == this; });
  subscribers.clear();
}

Observer::~Observer() {
  drop_sources();
}

void Observer::drop_sources() {
  for (const Link& link : sources) erase_value(link.source->subscribers, this);
  sources.clear();
}

// Decides whether a marked observer really has to run. Under "check" it refreshes each source and
// compares versions: seen 3 and still 3 means unchanged, 4 means dirty. If none has moved, the
// observer goes back to clean without running.
bool Observer::stale() {
  if (freshness == Freshness::clean) return false;
  if (freshness == Freshness::check) {
    for (size_t i = 0; i < sources.size(); ++i) {
      Source* source = sources[i].source;
      source->refresh();
      // The bound is tested again in case refreshing shortened the list.
      if (i < sources.size() && source->version != sources[i].seen) {
        freshness = Freshness::dirty;
        break;
      }
    }
    if (freshness == Freshness::check) {
      freshness = Freshness::clean;
      return false;
    }
  }
  return true;
}

void track(Source& source) {
  Observer* reader = current_observer;
  if (!reader) return;
  // Reading the same source again only updates the version seen, so a pair is linked once.
  for (Observer::Link& link : reader->sources)
    if (link.source == &source) {
      link.seen = source.version;
      return;
    }
  reader->sources.push_back({&source, source.version});
  source.subscribers.push_back(reader);
}

void announce(Source& source, Runtime* runtime) {
  ++source.version;
  // Walks a copy, so a mark that alters the subscriber list cannot upset the loop.
  for (Observer* reader : std::vector<Observer*>(source.subscribers))
    reader->mark(Freshness::dirty);
  if (runtime) runtime->schedule_flush();
}

Observer* swap_current_observer(Observer* observer) {
  Observer* saved = current_observer;
  current_observer = observer;
  return saved;
}

// Old links are dropped first, so the observer depends only on what its latest run read: once it
// stops reading a value, changes to that value no longer wake it. The previous observer is
// restored even if body throws, which also lets runs nest.
void run_tracked(Observer& observer, const std::function<void()>& body) {
  observer.drop_sources();
  Observer* saved = swap_current_observer(&observer);
  struct Restore {
    Observer* saved;
    ~Restore() { swap_current_observer(saved); }
  } restore{saved};
  body();
}

// Scopes

Runtime* runtime_of(const ScopeNode& scope) {
  return scope.runtime;
}

void check_alive(const ScopeNode& scope) {
  if (scope.disposed) fatal("a disposed scope was given new state");
}

void adopt(ScopeNode& scope, std::shared_ptr<Disposable> owned) {
  scope.owned.push_back(std::move(owned));
}

void add_context(ScopeNode& scope, std::type_index type, std::shared_ptr<void> value) {
  for (auto& [provided, held] : scope.contexts)
    if (provided == type) {
      held = std::move(value);
      return;
    }
  scope.contexts.emplace_back(type, std::move(value));
}

// The nearest scope that provides the type wins. The pointer is borrowed from that scope and must
// not outlive its context.
const void* find_context(const ScopeNode& scope, std::type_index type) {
  for (const ScopeNode* at = &scope; at; at = at->parent)
    for (const auto& [provided, held] : at->contexts)
      if (provided == type) return held.get();
  return nullptr;
}

// Children and owned state go in reverse order of creation, then the cleanups, also last first.
// Contexts go at the end, so cleanups can still look them up. Setting the flag first makes a
// nested call return at once.
void ScopeNode::dispose() {
  if (disposed) return;
  disposed = true;
  // Tasks go first, so that no task step can see the state below half gone.
  for (auto& task : tasks) {
    task->cancelled = true;
    if (auto cancel_wait = std::move(task->cancel_wait)) cancel_wait();
  }
  tasks.clear();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    (*it)->dispose();
    (*it)->parent = nullptr;
  }
  children.clear();
  for (auto it = owned.rbegin(); it != owned.rend(); ++it) (*it)->dispose();
  owned.clear();
  auto pending = std::move(cleanups);
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) (*it)();
  contexts.clear();
}

// Effects

std::shared_ptr<EffectNode> make_effect(ScopeNode& scope, std::function<void()> run) {
  check_alive(scope);
  auto effect = std::make_shared<EffectNode>();
  effect->runtime = scope.runtime;
  effect->run = std::move(run);
  adopt(scope, effect);
  scope.runtime->enqueue(*effect);
  return effect;
}

void EffectNode::mark(Freshness next) {
  // A mark can only raise the level, so repeated marks between runs cost nothing.
  if (next <= freshness) return;
  freshness = next;
  if (runtime && !disposed) runtime->enqueue(*this);
}

void EffectNode::dispose() {
  disposed = true;
  drop_sources();
  run = nullptr;
}

// The runtime

Runtime::Runtime(boost::asio::io_context& context) : io(context) {
  post_gate->io = &io;
  thread_runtimes.push_back(this);
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(post_gate->mutex);
    // Cleared under the gate's lock, so a thread holding that lock sees either a live io_context
    // or null.
    post_gate->io = nullptr;
  }
  *alive = false;
  erase_value(thread_runtimes, this);
}

Runtime* current_runtime() {
  return thread_runtimes.empty() ? nullptr : thread_runtimes.back();
}

void Runtime::schedule_flush() {
  // Many writes in a row share one posted flush, and work added during a flush is picked up by its
  // own loop.
  if (flush_posted || flushing) return;
  flush_posted = true;
  // The flag is captured by shared pointer because the runtime may be destroyed before this step
  // runs.
  boost::asio::post(io, [this, alive = alive] {
    if (*alive) flush();
  });
}

void Runtime::enqueue(EffectNode& effect) {
  if (effect.queued) return;
  effect.queued = true;
  effects.push_back(effect.weak_from_this());
  schedule_flush();
}

void Runtime::queue_script(std::string js) {
  scripts.push_back(std::move(js));
  schedule_flush();
}

void Runtime::flush() {
  if (flushing) return;
  flushing = true;
  flush_posted = false;
  struct Done {
    Runtime* runtime;
    ~Done() { runtime->flushing = false; }
  } done{this};
  for (int round = 0;; ++round) {
    if (round == kMaxFlushRounds) {
      spdlog::error("the UI kept changing after {} rounds; an effect writes what it reads", round);
      effects.clear();
      break;
    }
    if (renderer) renderer->render_pending();
    // The list is swapped out first, so scripts queued meanwhile land in a fresh one.
    for (auto& js : std::exchange(scripts, {}))
      if (renderer) renderer->send_script(js);
    if (effects.empty() && !(renderer && renderer->has_pending())) break;
    for (auto& queued : std::exchange(effects, {})) {
      // An earlier effect of this batch may have disposed this one.
      auto effect = queued.lock();
      if (!effect) continue;
      // Cleared before the run, like freshness below, so an effect that changes its own source can
      // be queued again.
      effect->queued = false;
      if (effect->disposed || !effect->stale()) continue;
      effect->freshness = Freshness::clean;
      // Runs a copy, because an effect that disposes itself resets its stored function while it is
      // still executing.
      auto run = effect->run;
      run_tracked(*effect, run);
    }
  }
}

}  // namespace bq::ui::detail

namespace bq::ui {

using detail::ScopeNode;

// The root node owns the runtime; the scopes below only borrow a raw pointer to it.
Scope Scope::create_root(boost::asio::io_context& ui_io) {
  auto node = std::make_shared<ScopeNode>();
  node->owned_runtime = std::make_shared<detail::Runtime>(ui_io);
  node->runtime = node->owned_runtime.get();
  return Scope(std::move(node));
}

detail::ScopeNode& Scope::node() const {
  if (!node_) detail::fatal("an empty scope handle was used");
  return *node_;
}

Scope Scope::child() const {
  auto& parent = node();
  detail::check_alive(parent);
  auto node = std::make_shared<ScopeNode>();
  node->runtime = parent.runtime;
  node->parent = &parent;
  parent.children.push_back(node);
  return Scope(std::move(node));
}

void Scope::dispose() const {
  if (!node_ || node_->disposed) return;
  auto keep = node_;  // the parent's list may hold the last reference
  keep->dispose();
  // Only the scope disposed directly leaves its parent's list here; for those below it,
  // ScopeNode::dispose clears the links itself.
  if (ScopeNode* parent = keep->parent) {
    std::erase(parent->children, keep);
    keep->parent = nullptr;
  }
}

bool Scope::alive() const {
  return node_ && !node_->disposed;
}

void Scope::on_cleanup(std::function<void()> cleanup) const {
  node().cleanups.push_back(std::move(cleanup));
}

}  // namespace bq::ui
