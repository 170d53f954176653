#pragma once
// The live tree of a mounted root and the renderer that keeps the page in step
// with it. Shared by the runtime's own files; not for components.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "ui/component.hpp"
#include "ui/element.hpp"
#include "ui/page_handler.hpp"
#include "ui/runtime_internal.hpp"

namespace bq::ui::detail {

class Mount;

// JSON text written as it goes (strings escaped, invalid UTF-8 replaced).
struct JsonOut {
  std::string out;
  void string(std::string_view text);
  void number(int64_t value);
};

// One node of what is on the page: an element or a text (with a page id), or a
// fragment or component, which hold a range of siblings and have no id.
struct LNode {
  static void* operator new(std::size_t size) { return node_block(size); }
  static void operator delete(void* block, std::size_t size) noexcept {
    free_node_block(block, size);
  }

  VNode::Kind kind = VNode::Kind::fragment;
  int id = 0;
  LNode* parent = nullptr;
  std::shared_ptr<VNode> v;
  std::vector<std::unique_ptr<LNode>> children;
  std::shared_ptr<ComponentInstance> instance;
};

class ComponentInstance final : public Observer,
                                public std::enable_shared_from_this<ComponentInstance> {
 public:
  void mark(Freshness next) override;

  struct Slot {
    std::type_index type;
    std::shared_ptr<void> value;
  };
  Mount* mount = nullptr;
  Scope scope;
  std::shared_ptr<const PropsBox> props;
  std::string name;
  LNode* node = nullptr;
  int depth = 0;
  bool first_render = true;
  bool queued = false;
  bool dead = false;
  std::vector<Slot> slots;
};

class Mount final : public PageHandler, public Renderer {
 public:
  Mount(boost::asio::io_context& io, std::function<Element()> root, bool test_clock = false);
  ~Mount() override;

  void page_connected(std::function<void(std::string)> send) override;
  void page_message(std::string text) override;
  void page_disconnected() override;
  void page_sent() override;

  void render_pending() override;
  bool has_pending() const override { return !queue_.empty(); }
  void send_script(const std::string& js) override;

  void enqueue(ComponentInstance& instance);
  // Renders root in place of the one before (its state starts afresh when it
  // is another component).
  void set_root(std::function<Element()> root);
  Runtime& runtime() const { return *root_scope_.node().runtime; }
  const Scope& root_scope() const { return root_scope_; }
  const LNode& root() const { return root_; }
  LNode* find(int id) const;
  nlohmann::json full_tree() const;
  int render_count() const { return render_count_; }

 private:
  void reconcile(LNode& parent, std::span<const Element> next, int dom_parent, int end_anchor,
                 const Scope& owner, int depth);
  std::unique_ptr<LNode> create(const Element& element, LNode* parent, const Scope& owner,
                                int depth);
  void patch(LNode& node, const Element& element, int dom_parent, int end_anchor,
             const Scope& owner, int depth);
  void render(ComponentInstance& instance, int dom_parent, int end_anchor);
  void remove(LNode& node);
  void forget(LNode& node);
  bool begin_edit(std::string_view op, int id);
  void emit_int(int value);
  void emit_string(std::string_view value);
  void tree_into(JsonOut& out) const;
  void free_retired();

  Scope root_scope_;  // first: goes last, with the runtime
  std::function<Element()> root_fn_;
  LNode root_;
  std::unordered_map<int, LNode*> by_id_;
  std::vector<std::weak_ptr<ComponentInstance>> queue_;
  JsonOut edits_;  // the edits of this render, comma-separated
  // What this render replaced, freed once its patch has gone out.
  std::vector<std::shared_ptr<VNode>> retired_;
  std::vector<std::unique_ptr<LNode>> retired_nodes_;
  // Whether the page's server says when a patch has left; until it does, what
  // a render replaced is freed as soon as its patch is handed over.
  bool sends_reported_ = false;
  bool patch_on_its_way_ = false;  // a patch sent, and not yet reported gone
  std::function<void(std::string)> send_;
  std::vector<std::string> unsent_scripts_;
  int next_id_ = 1;
  int64_t ack_ = 0;
  int render_count_ = 0;
};

// The page ids of the elements and texts that node puts on the page, in order.
void dom_roots(const LNode& node, std::vector<const LNode*>& out);
std::string node_html(const LNode& node);
std::string node_text(const LNode& node);
bool is_external_link(const std::string& href, const std::string& target);

}  // namespace bq::ui::detail
