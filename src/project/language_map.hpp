#pragma once
// A map by store-language code that keeps its members in insertion order, so a
// record read and saved again lists its languages as the file did.
//
// Copies share their members: a copy costs the same for 40,000 languages as for
// one, and a change to a copy copies only the member it changes (plus the list of
// member pointers, and the index when a code comes or goes). That is what lets an
// edit of a big record hand an unchanging snapshot to its save on another thread.
// Only const reads may run on a copy while another thread changes the original;
// a non-const iterator is valid until the map is copied or a code comes or goes.
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bq {

template <class T>
class LanguageMap {
 public:
  using key_type = std::string;
  using mapped_type = T;
  using value_type = std::pair<const std::string, T>;
  using size_type = std::size_t;

 private:
  using Entry = std::shared_ptr<value_type>;

  template <bool Const>
  class Iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = LanguageMap::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;

    Iterator() = default;
    explicit Iterator(const Entry* at) : m_at(at) {}
    template <bool Other>
    requires(Const && !Other) Iterator(const Iterator<Other>& other) : m_at(other.m_at) {}

    reference operator*() const { return **m_at; }
    pointer operator->() const { return m_at->get(); }
    Iterator& operator++() {
      ++m_at;
      return *this;
    }
    Iterator operator++(int) {
      auto before = *this;
      ++m_at;
      return before;
    }
    Iterator& operator--() {
      --m_at;
      return *this;
    }
    Iterator operator--(int) {
      auto before = *this;
      --m_at;
      return before;
    }
    template <bool Other>
    bool operator==(const Iterator<Other>& other) const {
      return m_at == other.m_at;
    }

   private:
    template <bool>
    friend class Iterator;
    friend class LanguageMap;
    const Entry* m_at = nullptr;
  };

 public:
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  LanguageMap() = default;
  LanguageMap(std::initializer_list<std::pair<std::string, T>> members) {
    for (const auto& [code, value] : members) insert_or_assign(code, value);
  }

  iterator begin() {
    auto& members = own_members();
    for (auto& entry : members.entries) own(entry);
    return iterator(members.entries.data());
  }
  iterator end() {
    auto& members = own_members();
    return iterator(members.entries.data() + members.entries.size());
  }
  const_iterator begin() const { return const_iterator(entries().data()); }
  const_iterator end() const { return const_iterator(entries().data() + entries().size()); }
  size_type size() const { return entries().size(); }
  bool empty() const { return entries().empty(); }
  void reserve(size_type n) {
    auto& members = own_members();
    members.entries.reserve(n);
    own_index(members).reserve(n);
  }
  void clear() { m_members.reset(); }

  iterator find(const std::string& code) {
    auto& members = own_members();
    auto at = position(code);
    if (at == npos) return end();
    own(members.entries[at]);
    return iterator(members.entries.data() + at);
  }
  const_iterator find(const std::string& code) const {
    auto at = position(code);
    return at == npos ? end() : const_iterator(entries().data() + at);
  }
  bool contains(const std::string& code) const { return position(code) != npos; }
  size_type count(const std::string& code) const { return contains(code) ? 1 : 0; }

  T& at(const std::string& code) {
    auto it = find(code);
    if (it == end()) throw std::out_of_range("LanguageMap::at: " + code);
    return it->second;
  }
  const T& at(const std::string& code) const {
    auto it = find(code);
    if (it == end()) throw std::out_of_range("LanguageMap::at: " + code);
    return it->second;
  }
  T& operator[](const std::string& code) { return try_emplace(code).first->second; }

  // A new code goes to the end; an existing one keeps its place.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(const std::string& code, Args&&... args) {
    if (auto it = find(code); it != end()) return {it, false};
    auto& members = own_members();
    members.entries.push_back(
        std::make_shared<value_type>(std::piecewise_construct, std::forward_as_tuple(code),
                                     std::forward_as_tuple(std::forward<Args>(args)...)));
    own_index(members).emplace(code, members.entries.size() - 1);
    return {iterator(members.entries.data() + members.entries.size() - 1), true};
  }
  template <class V>
  std::pair<iterator, bool> emplace(const std::string& code, V&& value) {
    return try_emplace(code, std::forward<V>(value));
  }
  std::pair<iterator, bool> insert(value_type member) {
    return try_emplace(member.first, std::move(member.second));
  }
  template <class V>
  std::pair<iterator, bool> insert_or_assign(const std::string& code, V&& value) {
    auto [it, added] = try_emplace(code, std::forward<V>(value));
    if (!added) it->second = std::forward<V>(value);
    return {it, added};
  }

  size_type erase(const std::string& code) {
    auto at = position(code);
    if (at == npos) return 0;
    erase_at(at);
    return 1;
  }
  iterator erase(const_iterator position_of) {
    // By code: the iterator may have come from before the members were unshared.
    auto at = position(position_of->first);
    erase_at(at);
    return iterator(m_members->entries.data() + at);
  }
  template <class Predicate>
  friend size_type erase_if(LanguageMap& map, Predicate predicate) {
    if (map.empty()) return 0;
    auto& members = map.own_members();
    std::vector<Entry> kept;
    kept.reserve(members.entries.size());
    for (auto& entry : members.entries)
      if (!predicate(std::as_const(*entry))) kept.push_back(std::move(entry));
    const size_type removed = members.entries.size() - kept.size();
    members.entries = std::move(kept);
    if (removed != 0) map.reindex(members);
    return removed;
  }

  // The same codes with the same values, in any order.
  friend bool operator==(const LanguageMap& a, const LanguageMap& b) {
    if (a.m_members == b.m_members) return true;
    if (a.size() != b.size()) return false;
    for (const auto& entry : a.entries()) {
      auto at = b.position(entry->first);
      if (at == npos) return false;
      const auto& other = b.entries()[at];
      if (other != entry && !(other->second == entry->second)) return false;
    }
    return true;
  }

 private:
  using Index = std::unordered_map<std::string, std::size_t>;
  struct Members {
    std::vector<Entry> entries;
    std::shared_ptr<Index> index;
  };
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // True when nobody else holds the object; the fence orders this thread's
  // coming writes after whatever the last other holder did before letting go.
  template <class P>
  static bool sole(const std::shared_ptr<P>& held) {
    if (held.use_count() != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
  }

  const std::vector<Entry>& entries() const {
    static const std::vector<Entry> none;
    return m_members ? m_members->entries : none;
  }

  std::size_t position(const std::string& code) const {
    if (!m_members || !m_members->index) return npos;
    auto found = m_members->index->find(code);
    return found == m_members->index->end() ? npos : found->second;
  }

  Members& own_members() {
    if (!m_members)
      m_members = std::make_shared<Members>();
    else if (!sole(m_members))
      m_members = std::make_shared<Members>(*m_members);
    return *m_members;
  }

  static Index& own_index(Members& members) {
    if (!members.index)
      members.index = std::make_shared<Index>();
    else if (!sole(members.index))
      members.index = std::make_shared<Index>(*members.index);
    return *members.index;
  }

  static void own(Entry& entry) {
    if (!sole(entry)) entry = std::make_shared<value_type>(*entry);
  }

  void erase_at(std::size_t at) {
    auto& members = own_members();
    members.entries.erase(members.entries.begin() + static_cast<std::ptrdiff_t>(at));
    reindex(members);
  }

  static void reindex(Members& members) {
    auto index = std::make_shared<Index>();
    index->reserve(members.entries.size());
    for (std::size_t i = 0; i < members.entries.size(); ++i)
      index->emplace(members.entries[i]->first, i);
    members.index = std::move(index);
  }

  std::shared_ptr<Members> m_members;
};

}  // namespace bq
