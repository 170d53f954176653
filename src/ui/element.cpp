#include "ui/element.hpp"

#include <algorithm>
#include <iterator>
#include <typeinfo>

namespace bq::ui {

namespace detail {

std::string_view event_name(EventKind kind) {
  switch (kind) {
    case EventKind::click:
      return "click";
    case EventKind::input:
      return "input";
    case EventKind::change:
      return "change";
    case EventKind::keydown:
      return "keydown";
    case EventKind::focus:
      return "focus";
    case EventKind::blur:
      return "blur";
  }
  return "click";
}

namespace {

constexpr std::size_t kBlockStep = 16;     // keeps every block 16-byte aligned
constexpr std::size_t kBlockClasses = 32;  // up to 512 bytes; larger ones use the heap
constexpr std::size_t kChunkBytes = 64 * 1024;

struct FreeBlock {
  FreeBlock* next;
};

struct NodePool {
  FreeBlock* free[kBlockClasses] = {};
  char* cursor = nullptr;
  std::size_t left = 0;
};

thread_local NodePool node_pool;

std::size_t block_class(std::size_t size) {
  return (size + kBlockStep - 1) / kBlockStep;
}

}  // namespace

void* node_block(std::size_t size) {
  std::size_t steps = block_class(size);
  if (steps == 0 || steps > kBlockClasses) return ::operator new(size);
  NodePool& pool = node_pool;
  if (FreeBlock* block = pool.free[steps - 1]) {
    pool.free[steps - 1] = block->next;
    // A render takes many blocks of a size in a row, and a freed block is
    // rarely still in the cache: the next one starts on its way now.
    if (block->next) __builtin_prefetch(block->next, 1);
    return block;
  }
  std::size_t bytes = steps * kBlockStep;
  if (pool.left < bytes) {
    // Chunks are never given back: a block may sit on any thread's list. The
    // pool is as large as the largest tree, and no larger.
    pool.cursor = static_cast<char*>(::operator new(kChunkBytes));
    pool.left = kChunkBytes;
  }
  void* block = pool.cursor;
  pool.cursor += bytes;
  pool.left -= bytes;
  return block;
}

void free_node_block(void* block, std::size_t size) noexcept {
  std::size_t steps = block_class(size);
  if (steps == 0 || steps > kBlockClasses) {
    ::operator delete(block);
    return;
  }
  auto* freed = static_cast<FreeBlock*>(block);
  freed->next = node_pool.free[steps - 1];
  node_pool.free[steps - 1] = freed;
}

Element make_component(const void* id, const char* name, std::shared_ptr<const PropsBox> props) {
  auto node = make_node<VNode>();
  node->kind = VNode::Kind::component;
  node->component = id;
  node->component_name = name;
  node->props = std::move(props);
  return Element(std::move(node));
}

namespace {

struct NoPropsBox final : PropsBox {
  using Render = Element (*)(Cx&);
  explicit NoPropsBox(Render fn) : render_fn(fn) {}
  Element render(Cx& cx) const override { return render_fn(cx); }
  bool same_as(const PropsBox& other) const override {
    return typeid(other) == typeid(NoPropsBox) &&
           static_cast<const NoPropsBox&>(other).render_fn == render_fn;
  }
  Render render_fn;
};

}  // namespace

}  // namespace detail

Element& Element::key(std::string key) & {
  if (!node_) node_ = std::make_shared<detail::VNode>();
  node_->key = std::move(key);
  return *this;
}

Element&& Element::key(std::string key) && {
  this->key(std::move(key));
  return std::move(*this);
}

Element text(std::string content) {
  auto node = detail::make_node<detail::VNode>();
  node->kind = detail::VNode::Kind::text;
  node->tag = std::move(content);
  return Element(std::move(node));
}

Element fragment(std::vector<Element> children) {
  auto node = detail::make_node<detail::VNode>();
  node->kind = detail::VNode::Kind::fragment;
  node->children.assign(std::make_move_iterator(children.begin()),
                        std::make_move_iterator(children.end()));
  return Element(std::move(node));
}

Element component(Element (*render)(Cx&)) {
  return detail::make_component(reinterpret_cast<const void*>(render), "component",
                                detail::make_node<detail::NoPropsBox>(render));
}

namespace html::detail {

void apply(VNode& node, Attribute&& attribute) {
  if (!attribute.present) return;
  node.attributes.emplace_back(std::move(attribute.name), std::move(attribute.value));
}

void apply(VNode& node, ClassName&& name) {
  if (!name.present) return;
  std::string_view names = name.names;
  while (!names.empty()) {
    size_t end = names.find(' ');
    std::string_view one = names.substr(0, end);
    if (!one.empty() &&
        std::find(node.classes.begin(), node.classes.end(), one) == node.classes.end())
      node.classes.emplace_back(one);
    if (end == std::string_view::npos) break;
    names.remove_prefix(end + 1);
  }
}

void apply(VNode& node, Key&& key) {
  node.key = std::move(key.key);
}
void apply(VNode& node, Value&& value) {
  node.value = std::move(value.value);
}
void apply(VNode& node, Checked&& checked) {
  node.checked = checked.checked;
}
void apply(VNode& node, HandlerModifier&& handler) {
  node.handlers.push_back(std::move(handler.handler));
}

// Empty children stay as placeholders, so that a part shown under a condition
// never shifts the place (and the state) of the siblings after it.
void apply(VNode& node, Element&& child) {
  node.children.push_back(std::move(child));
}
void apply(VNode& node, std::vector<Element>&& children) {
  node.children.push_back(bq::ui::fragment(std::move(children)));
}
void apply(VNode& node, std::optional<Element>&& child) {
  node.children.push_back(child ? std::move(*child) : Element());
}
void apply(VNode& node, std::string&& content) {
  node.children.push_back(bq::ui::text(std::move(content)));
}

void finish(VNode& node) {
  // Sorted by name; a later attribute of the same name replaces an earlier one.
  std::stable_sort(node.attributes.begin(), node.attributes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, std::string>> unique;
  for (auto& attribute : node.attributes) {
    if (!unique.empty() && unique.back().first == attribute.first)
      unique.back() = std::move(attribute);
    else
      unique.push_back(std::move(attribute));
  }
  node.attributes = std::move(unique);
}

}  // namespace html::detail

}  // namespace bq::ui
