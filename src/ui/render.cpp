// Rendering: components into the live tree, and the live tree's changes into
// edits for the page.
//
// Messages to the page (JSON objects):
//   {"reset": [node...], "ack": n}   the whole tree, for a page that connects
//   {"edits": [edit...], "ack": n}   changes, applied in order
//   {"eval": "js"}                   a script, fire-and-forget
// A node is {"id", "tag", "a": {attributes}, "c": "classes", "ev": [events],
// "v": value, "k": checked, "ch": [node...]} or, for a text, {"id", "t"}.
// Edits: ["create", parent, before, node], ["move", id, parent, before],
// ["remove", id], ["attr", id, name, value or null], ["class", id, classes],
// ["text", id, text], ["value", id, value], ["checked", id, bool],
// ["events", id, [events]]. Parent 0 is the page's body; before 0 is the end.
// "ack" is the sequence number of the last event message the program handled.
//
// Messages from the page:
//   {"seq": n, "id": id, "event": "input", "value": "...", "checked": false,
//    "key": "Enter", "ctrl": false, ...}
//   {"seq": n, "link": "https://..."}
#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>

#include "core/text.hpp"
#include "ui/mount_internal.hpp"

namespace bq::ui {

namespace detail {

namespace json = nlohmann;
using Kind = VNode::Kind;

constexpr size_t kMaxUnsentScripts = 100;

namespace {

std::function<void(std::string)>& process_link_opener() {
  static std::function<void(std::string)> opener;
  return opener;
}

struct RootProps final : PropsBox {
  explicit RootProps(const std::function<Element()>* fn) : root(fn) {}
  Element render(Cx&) const override { return (*root)(); }
  bool same_as(const PropsBox&) const override { return false; }
  const std::function<Element()>* root;
};

std::string joined_classes(const VNode& v) {
  std::string out;
  for (const auto& name : v.classes) {
    if (!out.empty()) out += ' ';
    out += name;
  }
  return out;
}

// The kinds of event v listens to, one bit each.
unsigned event_mask(const VNode& v) {
  unsigned mask = 0;
  for (const auto& handler : v.handlers) mask |= 1u << static_cast<unsigned>(handler.kind);
  return mask;
}

// The match of a child among its siblings: its key, else its place among the
// unkeyed ones.
std::string match_key(const VNode* v, int& unkeyed) {
  if (v && v->key) return "k" + *v->key;
  return "p" + std::to_string(unkeyed++);
}

Kind kind_of(const Element& element) {
  return element.empty() ? Kind::fragment : element.node()->kind;
}

bool compatible(const LNode& old, const Element& next) {
  if (old.kind != kind_of(next)) return false;
  const VNode* v = next.node().get();
  if (old.kind == Kind::element) return old.v->tag == v->tag;
  if (old.kind == Kind::component) return old.v->component == v->component;
  return true;
}

int first_dom(const LNode& node) {
  if (node.kind == Kind::element || node.kind == Kind::text) return node.id;
  for (const auto& child : node.children)
    if (int id = first_dom(*child)) return id;
  return 0;
}

int dom_parent_of(const LNode& node) {
  for (const LNode* at = node.parent; at; at = at->parent)
    if (at->kind == Kind::element || !at->parent) return at->id;
  return 0;
}

// The first page node after node's range, or 0 when the range ends its parent.
int anchor_after(const LNode& node) {
  const LNode* at = &node;
  while (const LNode* parent = at->parent) {
    auto it = std::find_if(parent->children.begin(), parent->children.end(),
                           [&](const auto& child) { return child.get() == at; });
    for (++it; it != parent->children.end(); ++it)
      if (int id = first_dom(**it)) return id;
    if (parent->kind == Kind::element || !parent->parent) return 0;
    at = parent;
  }
  return 0;
}

// Positions (in next order) of the longest increasing run of old indexes; the
// nodes there keep their places and only the others move.
std::vector<bool> longest_increasing(const std::vector<int>& old_index) {
  std::vector<bool> keep(old_index.size(), false);
  std::vector<int> tails, tails_at, previous(old_index.size(), -1);
  for (int i = 0; i < static_cast<int>(old_index.size()); ++i) {
    int value = old_index[i];
    if (value < 0) continue;
    auto it = std::lower_bound(tails.begin(), tails.end(), value);
    int length = static_cast<int>(it - tails.begin());
    if (it == tails.end()) {
      tails.push_back(value);
      tails_at.push_back(i);
    } else {
      *it = value;
      tails_at[length] = i;
    }
    previous[i] = length > 0 ? tails_at[length - 1] : -1;
  }
  for (int i = tails_at.empty() ? -1 : tails_at.back(); i >= 0; i = previous[i]) keep[i] = true;
  return keep;
}

}  // namespace

// Edits and trees go straight into the outgoing text: building them as JSON
// values first cost more than the diff itself.
void JsonOut::string(std::string_view text) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      const auto* run = p;
      while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
      out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          out += fmt::format("\\u{:04x}", c);
      }
      ++p;
      continue;
    }
    // UTF-8 passes as it is; a byte that starts no valid sequence becomes
    // U+FFFD, as JSON must be valid UTF-8.
    size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    bool valid = length > 0 && static_cast<size_t>(end - p) >= length;
    for (size_t i = 1; valid && i < length; ++i) valid = (p[i] & 0xC0) == 0x80;
    if (valid && length == 3) {
      valid = !(c == 0xE0 && p[1] < 0xA0) && !(c == 0xED && p[1] >= 0xA0);
    } else if (valid && length == 4) {
      valid = !(c == 0xF0 && p[1] < 0x90) && !(c == 0xF4 && p[1] >= 0x90);
    }
    if (valid) {
      out.append(reinterpret_cast<const char*>(p), length);
      p += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++p;
    }
  }
  out += '"';
}

void JsonOut::number(int64_t value) {
  fmt::format_to(std::back_inserter(out), "{}", value);
}

namespace {

void events_into(JsonOut& out, const VNode& v) {
  out.out += '[';
  unsigned seen = 0;
  for (const auto& handler : v.handlers) {
    unsigned bit = 1u << static_cast<unsigned>(handler.kind);
    if (seen & bit) continue;
    if (seen) out.out += ',';
    seen |= bit;
    out.string(event_name(handler.kind));
  }
  out.out += ']';
}

void node_into(JsonOut& out, const LNode& node) {
  out.out += "{\"id\":";
  out.number(node.id);
  if (node.kind == Kind::text) {
    out.out += ",\"t\":";
    out.string(node.v->tag);
    out.out += '}';
    return;
  }
  const VNode& v = *node.v;
  out.out += ",\"tag\":";
  out.string(v.tag);
  if (!v.attributes.empty()) {
    // Sorted by name; a repeated name keeps its last value, as the page would.
    out.out += ",\"a\":{";
    for (size_t i = 0; i < v.attributes.size(); ++i) {
      if (i + 1 < v.attributes.size() && v.attributes[i + 1].first == v.attributes[i].first)
        continue;
      if (out.out.back() != '{') out.out += ',';
      out.string(v.attributes[i].first);
      out.out += ':';
      out.string(v.attributes[i].second);
    }
    out.out += '}';
  }
  if (!v.classes.empty()) {
    out.out += ",\"c\":";
    out.string(joined_classes(v));
  }
  if (!v.handlers.empty()) {
    out.out += ",\"ev\":";
    events_into(out, v);
  }
  if (v.value) {
    out.out += ",\"v\":";
    out.string(*v.value);
  }
  if (v.checked) out.out += *v.checked ? ",\"k\":true" : ",\"k\":false";
  std::vector<const LNode*> roots;
  for (const auto& child : node.children) dom_roots(*child, roots);
  if (!roots.empty()) {
    out.out += ",\"ch\":[";
    for (size_t i = 0; i < roots.size(); ++i) {
      if (i) out.out += ',';
      node_into(out, *roots[i]);
    }
    out.out += ']';
  }
  out.out += '}';
}

using core::escape_markup_into;

bool is_void_tag(std::string_view tag) {
  return tag == "input" || tag == "img" || tag == "br" || tag == "hr" || tag == "meta" ||
         tag == "link" || tag == "source" || tag == "col" || tag == "area" || tag == "wbr";
}

void html_into(std::string& out, const LNode& node) {
  if (node.kind == Kind::text) {
    escape_markup_into(out, node.v->tag, false);
    return;
  }
  if (node.kind != Kind::element) {
    for (const auto& child : node.children) html_into(out, *child);
    return;
  }
  const VNode& v = *node.v;
  out += '<';
  out += v.tag;
  if (!v.classes.empty()) {
    out += " class=\"";
    escape_markup_into(out, joined_classes(v), true);
    out += '"';
  }
  for (const auto& [name, value] : v.attributes) {
    out += ' ';
    out += name;
    if (!value.empty()) {
      out += "=\"";
      escape_markup_into(out, value, true);
      out += '"';
    }
  }
  out += '>';
  if (is_void_tag(v.tag)) return;
  for (const auto& child : node.children) html_into(out, *child);
  out += "</";
  out += v.tag;
  out += '>';
}

void text_into(std::string& out, const LNode& node) {
  if (node.kind == Kind::text) out += node.v->tag;
  for (const auto& child : node.children) text_into(out, *child);
}

}  // namespace

void dom_roots(const LNode& node, std::vector<const LNode*>& out) {
  if (node.kind == Kind::element || node.kind == Kind::text) {
    out.push_back(&node);
    return;
  }
  for (const auto& child : node.children) dom_roots(*child, out);
}

std::string node_html(const LNode& node) {
  std::string out;
  html_into(out, node);
  return out;
}

std::string node_text(const LNode& node) {
  std::string out;
  text_into(out, node);
  return out;
}

bool is_external_link(const std::string& href, const std::string& target) {
  if (target == "_blank") return true;
  if (href.empty()) return false;
  return href[0] != '#';
}

// Components

void ComponentInstance::mark(Freshness next) {
  if (next <= freshness) return;
  freshness = next;
  if (!dead && mount) mount->enqueue(*this);
}

void* hook_slot(ComponentInstance& instance, size_t index, std::type_index type,
                const std::function<std::shared_ptr<void>()>& make) {
  if (index < instance.slots.size()) {
    auto& slot = instance.slots[index];
    if (slot.type != type)
      fatal(fmt::format(
          "hook {} of component {} held {} on the first render and is now asked for {}: "
          "is a hook called under a condition?",
          index, instance.name, type_name(slot.type), type_name(type)));
    return slot.value.get();
  }
  if (!instance.first_render)
    fatal(
        fmt::format("component {} called more hooks (hook {}) than on its first render: "
                    "is a hook called under a condition?",
                    instance.name, index));
  instance.slots.push_back({type, make()});
  return instance.slots.back().value.get();
}

const Scope& instance_scope(const ComponentInstance& instance) {
  return instance.scope;
}
bool instance_first_render(const ComponentInstance& instance) {
  return instance.first_render;
}

// The mount

Mount::Mount(boost::asio::io_context& io, std::function<Element()> root, bool test_clock)
    : root_scope_(Scope::create_root(io)), root_fn_(std::move(root)) {
  runtime().renderer = this;
  runtime().manual_clock = test_clock;
  root_.kind = Kind::fragment;
  auto props = std::make_shared<RootProps>(&root_fn_);
  Element top = make_component(props.get(), "root", props);
  reconcile(root_, std::span<const Element>(&top, 1), 0, 0, root_scope_, 0);
  runtime().flush();
}

void Mount::set_root(std::function<Element()> root) {
  root_fn_ = std::move(root);
  root_.children.front()->instance->mark(Freshness::dirty);
  runtime().flush();
}

Mount::~Mount() {
  runtime().renderer = nullptr;
  root_scope_.dispose();
  root_.children.clear();
  free_retired();  // a tree still held for a patch goes with the rest
}

LNode* Mount::find(int id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second;
}

void Mount::tree_into(JsonOut& out) const {
  std::vector<const LNode*> roots;
  dom_roots(root_, roots);
  out.out += '[';
  for (size_t i = 0; i < roots.size(); ++i) {
    if (i) out.out += ',';
    node_into(out, *roots[i]);
  }
  out.out += ']';
}

json::json Mount::full_tree() const {
  JsonOut out;
  tree_into(out);
  return json::json::parse(out.out);
}

// Opens the next edit, ["op", id; the caller adds the rest and the "]".
bool Mount::begin_edit(std::string_view op, int id) {
  if (!send_) return false;
  if (!edits_.out.empty()) edits_.out += ',';
  edits_.out += "[\"";
  edits_.out += op;  // our own names, never escaped
  edits_.out += "\",";
  edits_.number(id);
  return true;
}

void Mount::emit_int(int value) {
  edits_.out += ',';
  edits_.number(value);
}

void Mount::emit_string(std::string_view value) {
  edits_.out += ',';
  edits_.string(value);
}

void Mount::enqueue(ComponentInstance& instance) {
  if (instance.queued) return;
  instance.queued = true;
  queue_.push_back(instance.weak_from_this());
  runtime().schedule_flush();
}

void Mount::render_pending() {
  // A patch still on its way when the next render starts: what the render
  // before replaced goes now, so that no more than one tree waits.
  if (!queue_.empty()) free_retired();
  while (!queue_.empty()) {
    std::vector<std::shared_ptr<ComponentInstance>> batch;
    for (auto& weak : std::exchange(queue_, {}))
      if (auto instance = weak.lock()) batch.push_back(std::move(instance));
    // Parents first: a parent's render may render (or remove) its children.
    std::stable_sort(batch.begin(), batch.end(),
                     [](const auto& a, const auto& b) { return a->depth < b->depth; });
    for (auto& instance : batch) {
      if (!instance->queued || instance->dead) continue;
      instance->queued = false;
      if (!instance->stale()) continue;
      render(*instance, dom_parent_of(*instance->node), anchor_after(*instance->node));
    }
  }
  bool sent = !edits_.out.empty() && send_;
  if (sent) {
    std::string message;
    message.reserve(edits_.out.size() + 32);
    message += "{\"edits\":[";
    message += edits_.out;
    message += "],\"ack\":";
    message += std::to_string(ack_);
    message += '}';
    send_(std::move(message));
  }
  edits_.out.clear();
  // The trees this render replaced go only once the patch is on its way: a
  // patch larger than one write of the socket goes on only after this returns.
  if (sent && sends_reported_) patch_on_its_way_ = true;
  if (!patch_on_its_way_) free_retired();
}

void Mount::free_retired() {
  patch_on_its_way_ = false;
  retired_nodes_.clear();
  retired_.clear();
}

void Mount::send_script(const std::string& js) {
  if (send_) {
    JsonOut out;
    out.out = "{\"eval\":";
    out.string(js);
    out.out += '}';
    send_(std::move(out.out));
    return;
  }
  // Scripts of the first render (the theme class) come before any page has
  // connected; the first page to connect gets them after its tree.
  if (unsent_scripts_.size() == kMaxUnsentScripts) unsent_scripts_.erase(unsent_scripts_.begin());
  unsent_scripts_.push_back(js);
}

namespace {

// A component's render, tracked. What the call needs sits in one struct, so
// that the function run_tracked takes holds a pointer instead of a copy on the heap.
Element render_tracked(ComponentInstance& instance, const PropsBox& props) {
  Element out;
  Cx cx(instance);
  struct Call {
    const PropsBox* props;
    Cx* cx;
    Element* out;
  } call{&props, &cx, &out};
  run_tracked(instance, [&call] { *call.out = call.props->render(*call.cx); });
  return out;
}

}  // namespace

void Mount::render(ComponentInstance& instance, int dom_parent, int end_anchor) {
  instance.queued = false;
  instance.freshness = Freshness::clean;
  auto props = instance.props;
  Element out = render_tracked(instance, *props);
  instance.first_render = false;
  ++render_count_;
  reconcile(*instance.node, std::span<const Element>(&out, 1), dom_parent, end_anchor,
            instance.scope, instance.depth + 1);
}

std::unique_ptr<LNode> Mount::create(const Element& element, LNode* parent, const Scope& owner,
                                     int depth) {
  auto node = std::make_unique<LNode>();
  node->parent = parent;
  node->kind = kind_of(element);
  node->v = element.node();
  switch (node->kind) {
    case Kind::text:
    case Kind::element:
      node->id = next_id_++;
      by_id_[node->id] = node.get();
      break;
    default:
      break;
  }
  if (node->kind == Kind::element || (node->kind == Kind::fragment && node->v)) {
    for (const auto& child : node->v->children)
      node->children.push_back(create(child, node.get(), owner, depth));
  } else if (node->kind == Kind::component) {
    auto instance = std::make_shared<ComponentInstance>();
    instance->mount = this;
    instance->scope = owner.child();
    instance->props = node->v->props;
    instance->name = node->v->component_name;
    instance->node = node.get();
    instance->depth = depth;
    node->instance = instance;
    // Rendered while detached: its output goes out inside this node's create.
    Element out = render_tracked(*instance, *instance->props);
    instance->first_render = false;
    instance->freshness = Freshness::clean;
    ++render_count_;
    node->children.push_back(create(out, node.get(), instance->scope, depth + 1));
  }
  return node;
}

// How many siblings ahead a walk over a long list asks for their nodes.
constexpr size_t kAhead = 8;

namespace {

// Asks for what matching v against a sibling reads: its kind, component and key.
void prefetch_match(const VNode* v) {
  if (!v) return;
  __builtin_prefetch(v);
  __builtin_prefetch(reinterpret_cast<const char*>(&v->key) + sizeof(v->key) - 1);
}

}  // namespace

// Whether every child keeps its place: same key (or both unkeyed) and the
// same kind at each index, as when a list only changes its contents.
bool same_order(const std::vector<std::unique_ptr<LNode>>& old, std::span<const Element> next) {
  if (old.size() != next.size()) return false;
  for (size_t i = 0; i < old.size(); ++i) {
    // A long list's nodes are rarely in the cache: the loads of the rows
    // ahead go out while this one is compared.
    if (i + 2 * kAhead < old.size()) __builtin_prefetch(old[i + 2 * kAhead].get());
    if (i + kAhead < old.size()) {
      prefetch_match(old[i + kAhead]->v.get());
      prefetch_match(next[i + kAhead].node().get());
    }
    const LNode& o = *old[i];
    const VNode* ov = o.kind == Kind::fragment && !o.v ? nullptr : o.v.get();
    const VNode* nv = next[i].node().get();
    bool old_keyed = ov && ov->key, next_keyed = nv && nv->key;
    if (old_keyed != next_keyed || (old_keyed && *ov->key != *nv->key)) return false;
    if (!compatible(o, next[i])) return false;
  }
  return true;
}

void Mount::reconcile(LNode& parent, std::span<const Element> next, int dom_parent, int end_anchor,
                      const Scope& owner, int depth) {
  if (same_order(parent.children, next)) {
    int anchor = end_anchor;
    for (size_t i = next.size(); i-- > 0;) {
      if (i >= 2 * kAhead) __builtin_prefetch(parent.children[i - 2 * kAhead].get());
      if (i >= kAhead) {
        if (const ComponentInstance* ahead = parent.children[i - kAhead]->instance.get())
          __builtin_prefetch(ahead);
      }
      LNode& node = *parent.children[i];
      patch(node, next[i], dom_parent, anchor, owner, depth);
      if (int first = first_dom(node)) anchor = first;
    }
    return;
  }

  auto old = std::move(parent.children);
  parent.children.clear();

  std::unordered_map<std::string, size_t> old_by_key;
  int unkeyed = 0;
  for (size_t i = 0; i < old.size(); ++i) {
    const VNode* v = old[i]->v.get();
    old_by_key.emplace(match_key(old[i]->kind == Kind::fragment && !v ? nullptr : v, unkeyed), i);
  }
  std::vector<int> old_index(next.size(), -1);
  unkeyed = 0;
  std::vector<bool> used(old.size(), false);
  for (size_t i = 0; i < next.size(); ++i) {
    auto it = old_by_key.find(match_key(next[i].node().get(), unkeyed));
    if (it == old_by_key.end() || used[it->second] || !compatible(*old[it->second], next[i]))
      continue;
    used[it->second] = true;
    old_index[i] = static_cast<int>(it->second);
  }
  for (size_t i = 0; i < old.size(); ++i) {
    if (used[i]) continue;
    remove(*old[i]);
    retired_nodes_.push_back(std::move(old[i]));
  }

  std::vector<bool> keep = longest_increasing(old_index);
  std::vector<std::unique_ptr<LNode>> placed(next.size());
  int anchor = end_anchor;
  std::vector<const LNode*> roots;
  for (int i = static_cast<int>(next.size()) - 1; i >= 0; --i) {
    roots.clear();
    if (old_index[i] >= 0) {
      auto node = std::move(old[old_index[i]]);
      node->parent = &parent;
      patch(*node, next[i], dom_parent, anchor, owner, depth);
      if (!keep[i]) {
        dom_roots(*node, roots);
        for (const LNode* root : roots) {
          if (!begin_edit("move", root->id)) break;
          emit_int(dom_parent);
          emit_int(anchor);
          edits_.out += ']';
        }
      }
      placed[i] = std::move(node);
    } else {
      auto node = create(next[i], &parent, owner, depth);
      dom_roots(*node, roots);
      for (const LNode* root : roots) {
        if (!begin_edit("create", dom_parent)) break;
        emit_int(anchor);
        edits_.out += ',';
        node_into(edits_, *root);
        edits_.out += ']';
      }
      placed[i] = std::move(node);
    }
    if (int first = first_dom(*placed[i])) anchor = first;
  }
  parent.children = std::move(placed);
}

void Mount::patch(LNode& node, const Element& element, int dom_parent, int end_anchor,
                  const Scope& owner, int depth) {
  const std::shared_ptr<VNode>& v = element.node();
  // The very same node again (an element kept by its component): nothing in
  // it can differ, and components below that were marked render from the queue.
  if (node.v == v) return;
  switch (node.kind) {
    case Kind::text:
      if (node.v->tag != v->tag && begin_edit("text", node.id)) {
        emit_string(v->tag);
        edits_.out += ']';
      }
      retired_.push_back(std::exchange(node.v, v));
      return;
    case Kind::fragment: {
      retired_.push_back(std::exchange(node.v, v));
      reconcile(node, v ? std::span<const Element>(v->children) : std::span<const Element>(),
                dom_parent, end_anchor, owner, depth);
      return;
    }
    case Kind::component: {
      auto& instance = *node.instance;
      bool same = instance.props->same_as(*v->props);
      instance.props = v->props;
      retired_.push_back(std::exchange(node.v, v));
      if (!same || instance.stale()) render(instance, dom_parent, end_anchor);
      return;
    }
    case Kind::element:
      break;
  }
  const VNode& before = *node.v;
  // Attributes: both lists are sorted by name.
  auto a = before.attributes.begin();
  auto b = v->attributes.begin();
  auto set_attribute = [&](const std::string& name, const std::string* value) {
    if (!begin_edit("attr", node.id)) return;
    emit_string(name);
    if (value) {
      emit_string(*value);
    } else {
      edits_.out += ",null";
    }
    edits_.out += ']';
  };
  while (a != before.attributes.end() || b != v->attributes.end()) {
    if (b == v->attributes.end() || (a != before.attributes.end() && a->first < b->first)) {
      set_attribute(a->first, nullptr);
      ++a;
    } else if (a == before.attributes.end() || b->first < a->first) {
      set_attribute(b->first, &b->second);
      ++b;
    } else {
      if (a->second != b->second) set_attribute(b->first, &b->second);
      ++a;
      ++b;
    }
  }
  if (before.classes != v->classes && begin_edit("class", node.id)) {
    emit_string(joined_classes(*v));
    edits_.out += ']';
  }
  if (v->value && v->value != before.value && begin_edit("value", node.id)) {
    emit_string(*v->value);
    edits_.out += ']';
  }
  if (v->checked && v->checked != before.checked && begin_edit("checked", node.id))
    edits_.out += *v->checked ? ",true]" : ",false]";
  if (event_mask(before) != event_mask(*v) && begin_edit("events", node.id)) {
    edits_.out += ',';
    events_into(edits_, *v);
    edits_.out += ']';
  }
  retired_.push_back(std::exchange(node.v, v));
  reconcile(node, v->children, node.id, 0, owner, depth);
}

void Mount::remove(LNode& node) {
  std::vector<const LNode*> roots;
  dom_roots(node, roots);
  for (const LNode* root : roots)
    if (begin_edit("remove", root->id)) edits_.out += ']';
  forget(node);
}

void Mount::forget(LNode& node) {
  if (node.id) by_id_.erase(node.id);
  if (node.instance) {
    node.instance->dead = true;
    node.instance->scope.dispose();
    node.instance->drop_sources();
  }
  for (auto& child : node.children) forget(*child);
}

void Mount::page_connected(std::function<void(std::string)> send) {
  send_ = std::move(send);
  // A tree held for a patch to the page before: that page is gone.
  sends_reported_ = false;
  free_retired();
  ack_ = 0;  // a new page numbers its events from 1
  edits_.out.clear();
  JsonOut message;
  message.out = "{\"reset\":";
  tree_into(message);
  message.out += ",\"ack\":";
  message.number(ack_);
  message.out += '}';
  send_(std::move(message.out));
  for (const auto& js : std::exchange(unsent_scripts_, {})) send_script(js);
}

void Mount::page_disconnected() {
  send_ = nullptr;
  sends_reported_ = false;
  free_retired();
}

void Mount::page_sent() {
  sends_reported_ = true;
  free_retired();
}

void Mount::page_message(std::string text) {
  auto message = json::json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  if (auto seq = message.find("seq"); seq != message.end() && seq->is_number_integer())
    ack_ = std::max<int64_t>(ack_, seq->get<int64_t>());
  auto text_of = [&](const char* name) {
    auto it = message.find(name);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto flag_of = [&](const char* name) {
    auto it = message.find(name);
    return it != message.end() && it->is_boolean() && it->get<bool>();
  };
  if (auto link = message.find("link"); link != message.end() && link->is_string()) {
    runtime().open_link(link->get<std::string>());
  } else if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    std::string event = text_of("event");
    // The tree may have changed since the page sent this: an id that is gone,
    // or an element that no longer listens, is dropped quietly.
    if (LNode* node = find(id->get<int>()); node && node->kind == Kind::element) {
      RawEvent raw{text_of("value"), flag_of("checked"), text_of("key"), flag_of("ctrl"),
                   flag_of("shift"), flag_of("alt"),     flag_of("meta")};
      auto v = node->v;  // the handler may replace the node
      for (const auto& handler : v->handlers)
        if (event_name(handler.kind) == event) untracked([&] { handler.call(raw); });
    }
  }
  runtime().flush();
}

}  // namespace detail

void detail::Runtime::open_link(const std::string& url) {
  if (link_opener) {
    link_opener(url);
    return;
  }
  if (auto& opener = process_link_opener()) opener(url);
}

std::unique_ptr<PageHandler> mount_root(boost::asio::io_context& ui_io,
                                        std::function<Element()> root) {
  return std::make_unique<detail::Mount>(ui_io, std::move(root));
}

void set_link_opener(std::function<void(std::string url)> opener) {
  detail::process_link_opener() = std::move(opener);
}

void eval_script(std::string js) {
  if (auto* runtime = detail::current_runtime()) runtime->queue_script(std::move(js));
}

}  // namespace bq::ui
