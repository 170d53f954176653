/*
 * Runs a component tree against an in-memory page and lets tests query and drive it. The private
 * State owns the io_context that stands in for the UI thread, the Mount that renders, and the
 * messages, scripts and links the Mount hands out. Queries parse a selector into a chain, walk the
 * live node tree and return copies, so a result does not follow later renders. Events resolve a
 * selector to a node, pass the Mount the JSON a page would send, then pump the io_context until
 * idle, so their effects are visible when the call returns. Test time moves only in advance.
 */
#include "ui/testing.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "ui/mount_internal.hpp"

namespace bq::ui::testing {

using detail::LNode;
using Kind = detail::VNode::Kind;

namespace {

// One step of a selector. An empty tag or id sets no condition, and an attribute without a value,
// as in [disabled], only has to exist.
struct Compound {
  std::string tag;
  std::string id;
  std::vector<std::string> classes;
  std::vector<std::pair<std::string, std::optional<std::string>>> attributes;
};

// Returns the steps outermost first: "ul.list input[name=title]" gives {tag ul, class list}, then
// {tag input, attribute name=title}. A blank selector gives an empty chain. A character that
// starts no known piece, such as ">", yields an empty word and throws; without that throw the
// inner loop would never move past it.
std::vector<Compound> parse_selector(const std::string& selector) {
  std::vector<Compound> chain;
  size_t i = 0;
  auto word = [&] {
    size_t start = i;
    while (i < selector.size() && (std::isalnum(static_cast<unsigned char>(selector[i])) ||
                                   selector[i] == '-' || selector[i] == '_' || selector[i] == '*'))
      ++i;
    return selector.substr(start, i - start);
  };
  while (i < selector.size()) {
    if (selector[i] == ' ') {
      ++i;
      continue;
    }
    Compound part;
    while (i < selector.size() && selector[i] != ' ') {
      char c = selector[i];
      if (c == '#') {
        ++i;
        part.id = word();
      } else if (c == '.') {
        ++i;
        part.classes.push_back(word());
      } else if (c == '[') {
        // Jumping straight to the closing bracket keeps spaces inside it, so [title="a b"] stays
        // one step.
        size_t close = selector.find(']', i);
        if (close == std::string::npos) throw std::logic_error("bad selector: " + selector);
        std::string inside = selector.substr(i + 1, close - i - 1);
        i = close + 1;
        size_t eq = inside.find('=');
        if (eq == std::string::npos) {
          part.attributes.emplace_back(inside, std::nullopt);
        } else {
          std::string value = inside.substr(eq + 1);
          if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
            value = value.substr(1, value.size() - 2);
          part.attributes.emplace_back(inside.substr(0, eq), value);
        }
      } else {
        std::string tag = word();
        if (tag.empty()) throw std::logic_error("bad selector: " + selector);
        part.tag = tag;
      }
    }
    chain.push_back(std::move(part));
  }
  return chain;
}

std::optional<std::string> attribute_of(const LNode& node, const std::string& name) {
  for (const auto& [key, value] : node.v->attributes)
    if (key == name) return value;
  return std::nullopt;
}

bool matches(const LNode& node, const Compound& part) {
  if (node.kind != Kind::element) return false;
  const auto& v = *node.v;
  if (!part.tag.empty() && part.tag != "*" && part.tag != v.tag) return false;
  if (!part.id.empty() && attribute_of(node, "id") != part.id) return false;
  for (const auto& name : part.classes)
    if (std::find(v.classes.begin(), v.classes.end(), name) == v.classes.end()) return false;
  for (const auto& [name, value] : part.attributes) {
    auto found = attribute_of(node, name);
    // A value set by the program wins over the attribute, so [value=x] tests the live value.
    if (name == "value" && v.value) found = v.value;
    if (!found || (value && *found != *value)) return false;
  }
  return true;
}

// Tests the last step on the node itself, then climbs, giving each earlier step the nearest
// ancestor that fits; that leaves the most ancestors for the steps still open. For "ul li b", want
// starts at 1 (li), drops to 0 (ul), and reaches -1 once both are found. A single step starts at
// -1 and needs no climb. An empty chain matches nothing.
bool matches_chain(const LNode& node, const std::vector<Compound>& chain) {
  if (chain.empty() || !matches(node, chain.back())) return false;
  int want = static_cast<int>(chain.size()) - 2;
  for (const LNode* at = node.parent; at && want >= 0; at = at->parent)
    if (matches(*at, chain[want])) --want;
  return want < 0;
}

// Visits a node before its children, so matches come in document order and find returns the first
// of them.
void collect(const LNode& node, const std::vector<Compound>& chain,
             std::vector<const LNode*>& out) {
  if (matches_chain(node, chain)) out.push_back(&node);
  for (const auto& child : node.children) collect(*child, chain, out);
}

std::string trimmed(std::string text) {
  // isspace is undefined for negative arguments other than EOF, which a byte of UTF-8 text would
  // be as a signed char.
  auto space = [](unsigned char c) { return std::isspace(c); };
  while (!text.empty() && space(text.back())) text.pop_back();
  size_t start = 0;
  while (start < text.size() && space(text[start])) ++start;
  return text.substr(start);
}

// Copies everything out of the node, so the result stays usable after a render replaces it. The id
// is the way back to the live node, used by dispatch.
Found snapshot(const LNode& node) {
  Found found;
  found.id = node.id;
  found.tag = node.v->tag;
  for (const auto& [name, value] : node.v->attributes) found.attributes[name] = value;
  found.classes.assign(node.v->classes.begin(), node.v->classes.end());
  if (!found.classes.empty()) {
    std::string joined;
    for (const auto& name : found.classes) joined += (joined.empty() ? "" : " ") + name;
    found.attributes["class"] = joined;
  }
  found.value = node.v->value;
  found.checked = node.v->checked;
  found.text = detail::node_text(node);
  found.html = detail::node_html(node);
  return found;
}

}  // namespace

bool Found::has_class(const std::string& name) const {
  return std::find(classes.begin(), classes.end(), name) != classes.end();
}

std::optional<std::string> Found::attribute(const std::string& name) const {
  auto it = attributes.find(name);
  if (it == attributes.end()) return std::nullopt;
  return it->second;
}

// The callbacks set in start capture this, so a State has to keep its address; Harness holds it
// through a unique_ptr for that.
struct Harness::State {
  boost::asio::io_context io;
  std::unique_ptr<detail::Mount> mount;
  std::vector<nlohmann::json> messages;
  std::vector<std::string> scripts;
  std::vector<std::string> links;

  void start(std::function<Element()> root) {
    mount = std::make_unique<detail::Mount>(io, std::move(root), true);
    mount->runtime().link_opener = [this](std::string url) { links.push_back(std::move(url)); };
    mount->page_connected([this](std::string text) {
      auto message = nlohmann::json::parse(text);
      // A script is kept twice: its text in scripts, and the whole message in messages.
      if (message.contains("eval")) scripts.push_back(message["eval"].get<std::string>());
      messages.push_back(std::move(message));
    });
  }
};

Harness::Harness() : Harness(std::function<Element()>([] { return Element(); })) {}

Harness::Harness(std::function<Element()> root) : state_(std::make_unique<State>()) {
  state_->start(std::move(root));
  run_until_idle();
}

Harness::Harness(Element (*root)(Cx&))
    : Harness(std::function<Element()>([root] { return component(root); })) {}

Harness::~Harness() {
  // Left to member order, messages, scripts and links would be destroyed before mount, whose
  // callbacks write to them. Resetting it here disposes the tree while they still exist.
  state_->mount.reset();
  // Whatever the disposal left queued (frames of cancelled tasks) is dropped here.
  state_->io.restart();
  state_->io.poll();
}

void Harness::mount(std::function<Element()> root) {
  state_->mount->set_root(std::move(root));
  run_until_idle();
}

boost::asio::io_context& Harness::io() {
  return state_->io;
}

const Scope& Harness::scope() const {
  return state_->mount->root_scope();
}

// A poll that runs out of work leaves the io_context stopped, and a stopped one runs nothing,
// hence the restart before each poll. Blocking jobs are awaited in 1 ms steps, so a function that
// does not return holds the caller here.
void Harness::run_until_idle() {
  auto& runtime = state_->mount->runtime();
  for (;;) {
    state_->io.restart();
    if (state_->io.poll() > 0) continue;
    if (*runtime.blocking_in_flight > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // A pool job posts its resumption before it leaves the count, so work that
    // ended between the poll and the count above is queued by now.
    state_->io.restart();
    if (state_->io.poll() > 0) continue;
    break;
  }
}

// Steps the clock from one due time to the next instead of jumping to the end, so a task that
// sleeps 1 s in a loop wakes at 1, 2 and 3 s within advance(3s). A timer due exactly at the end
// still fires. The first run_until_idle lets ready tasks reach their sleeps, so their timers count
// too.
void Harness::advance(std::chrono::steady_clock::duration duration) {
  auto& runtime = state_->mount->runtime();
  auto until = runtime.now + duration;
  run_until_idle();
  while (!runtime.timers.empty() && runtime.timers.begin()->first.first <= until) {
    auto due = runtime.timers.begin();
    runtime.now = due->first.first;
    // Moved out and erased before the call, since the resumed task may add or remove timers.
    auto fire = std::move(due->second);
    runtime.timers.erase(due);
    fire();
    run_until_idle();
  }
  runtime.now = until;
  run_until_idle();
}

std::string Harness::html() const {
  return detail::node_html(state_->mount->root());
}

std::vector<Found> Harness::find_all(const std::string& selector) const {
  auto chain = parse_selector(selector);
  std::vector<const LNode*> nodes;
  collect(state_->mount->root(), chain, nodes);
  std::vector<Found> out;
  for (const LNode* node : nodes) out.push_back(snapshot(*node));
  return out;
}

std::optional<Found> Harness::find(const std::string& selector) const {
  auto all = find_all(selector);
  if (all.empty()) return std::nullopt;
  return all.front();
}

Found Harness::get(const std::string& selector) const {
  auto found = find(selector);
  if (!found) throw std::logic_error("no element matches '" + selector + "' in " + html());
  return *found;
}

std::string Harness::text(const std::string& selector) const {
  return get(selector).text;
}

// Only the element's text is trimmed, not content. An outer element comes before its children, so
// for a li holding just a b with "Acme", the default selector returns the li.
std::optional<Found> Harness::find_by_text(const std::string& content,
                                           const std::string& selector) const {
  for (auto& found : find_all(selector))
    if (trimmed(found.text) == content) return found;
  return std::nullopt;
}

// Plays the page's part: sends one message per listening element, from the target outwards, each
// with that element's id and a new seq. Throws through get when nothing matches; when no element
// listens, no event message is sent.
void Harness::dispatch(const std::string& selector, nlohmann::json message) {
  Found target = get(selector);
  const LNode* node = state_->mount->find(target.id);
  std::string event = message["event"].get<std::string>();
  // Shared by all harnesses in the process, so the numbers keep rising from one to the next.
  static int seq = 0;
  if (event == "click") {
    // Looks for the nearest enclosing link with an href, starting at the target, and stops there
    // whether or not it is external.
    for (const LNode* at = node; at; at = at->parent) {
      if (at->kind != Kind::element || at->v->tag != "a") continue;
      auto href = attribute_of(*at, "href");
      if (!href) continue;
      if (detail::is_external_link(*href, attribute_of(*at, "target").value_or("")))
        state_->mount->page_message(nlohmann::json({{"seq", ++seq}, {"link", *href}}).dump());
      break;
    }
  }
  bool bubbles = event != "focus" && event != "blur";
  // Collected first: a handler may change the tree under the ones above it.
  std::vector<int> listeners;
  for (const LNode* at = node; at; at = bubbles ? at->parent : nullptr) {
    if (at->kind != Kind::element) continue;
    // An element is listed once even if it has several handlers for the event.
    for (const auto& handler : at->v->handlers)
      if (detail::event_name(handler.kind) == event) {
        listeners.push_back(at->id);
        break;
      }
  }
  for (int id : listeners) {
    message["id"] = id;
    message["seq"] = ++seq;
    state_->mount->page_message(message.dump());
  }
  run_until_idle();
}

void Harness::click(const std::string& selector) {
  dispatch(selector, {{"event", "click"}});
}

void Harness::input(const std::string& selector, std::string value) {
  dispatch(selector, {{"event", "input"}, {"value", std::move(value)}, {"checked", false}});
}

void Harness::change(const std::string& selector, std::string value) {
  dispatch(selector, {{"event", "change"}, {"value", std::move(value)}, {"checked", false}});
}

void Harness::check(const std::string& selector, bool checked) {
  dispatch(selector,
           {{"event", "change"}, {"value", checked ? "true" : "false"}, {"checked", checked}});
}

void Harness::keydown(const std::string& selector, std::string key) {
  dispatch(selector, {{"event", "keydown"}, {"key", std::move(key)}});
}

void Harness::focus(const std::string& selector) {
  dispatch(selector, {{"event", "focus"}});
}

void Harness::blur(const std::string& selector) {
  dispatch(selector, {{"event", "blur"}});
}

// Goes straight to the Mount: the id is not looked up here, nothing bubbles and no seq is sent.
void Harness::click_id(int id) {
  state_->mount->page_message(nlohmann::json({{"id", id}, {"event", "click"}}).dump());
  run_until_idle();
}

const std::vector<std::string>& Harness::scripts() const {
  return state_->scripts;
}
const std::vector<std::string>& Harness::opened_links() const {
  return state_->links;
}
const std::vector<nlohmann::json>& Harness::messages() const {
  return state_->messages;
}
// scripts() and opened_links() keep their entries.
void Harness::clear_messages() {
  state_->messages.clear();
}
int Harness::render_count() const {
  return state_->mount->render_count();
}

}  // namespace bq::ui::testing
