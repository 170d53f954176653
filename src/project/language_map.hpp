#pragma once
// A map by store-language code that keeps its members in insertion order, so a
// record read and saved again lists its languages as the file did.
#include <cstddef>
#include <initializer_list>
#include <list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace bq {

template <class T>
class LanguageMap {
 public:
  using key_type = std::string;
  using mapped_type = T;
  using value_type = std::pair<const std::string, T>;
  using iterator = typename std::list<value_type>::iterator;
  using const_iterator = typename std::list<value_type>::const_iterator;
  using size_type = std::size_t;

  LanguageMap() = default;
  LanguageMap(std::initializer_list<std::pair<std::string, T>> members) {
    for (const auto& [code, value] : members) insert_or_assign(code, value);
  }
  LanguageMap(const LanguageMap& other) : m_members(other.m_members) { reindex(); }
  LanguageMap(LanguageMap&&) noexcept = default;
  LanguageMap& operator=(const LanguageMap& other) {
    if (this != &other) {
      // A list of pairs with const keys can't be assigned element by element.
      m_members = std::list<value_type>(other.m_members);
      reindex();
    }
    return *this;
  }
  LanguageMap& operator=(LanguageMap&&) noexcept = default;

  iterator begin() { return m_members.begin(); }
  iterator end() { return m_members.end(); }
  const_iterator begin() const { return m_members.begin(); }
  const_iterator end() const { return m_members.end(); }
  size_type size() const { return m_members.size(); }
  bool empty() const { return m_members.empty(); }
  void reserve(size_type n) { m_index.reserve(n); }
  void clear() {
    m_members.clear();
    m_index.clear();
  }

  iterator find(const std::string& code) {
    auto it = m_index.find(code);
    return it == m_index.end() ? end() : it->second;
  }
  const_iterator find(const std::string& code) const {
    auto it = m_index.find(code);
    return it == m_index.end() ? end() : const_iterator(it->second);
  }
  bool contains(const std::string& code) const { return m_index.contains(code); }
  size_type count(const std::string& code) const { return m_index.count(code); }

  T& at(const std::string& code) {
    auto it = m_index.find(code);
    if (it == m_index.end()) throw std::out_of_range("LanguageMap::at: " + code);
    return it->second->second;
  }
  const T& at(const std::string& code) const {
    auto it = m_index.find(code);
    if (it == m_index.end()) throw std::out_of_range("LanguageMap::at: " + code);
    return it->second->second;
  }
  T& operator[](const std::string& code) { return try_emplace(code).first->second; }

  // A new code goes to the end; an existing one keeps its place.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(const std::string& code, Args&&... args) {
    if (auto it = m_index.find(code); it != m_index.end()) return {it->second, false};
    m_members.emplace_back(std::piecewise_construct, std::forward_as_tuple(code),
                           std::forward_as_tuple(std::forward<Args>(args)...));
    auto last = std::prev(m_members.end());
    m_index.emplace(code, last);
    return {last, true};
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
    auto it = m_index.find(code);
    if (it == m_index.end()) return 0;
    m_members.erase(it->second);
    m_index.erase(it);
    return 1;
  }
  iterator erase(const_iterator position) {
    m_index.erase(position->first);
    return m_members.erase(position);
  }
  template <class Predicate>
  friend size_type erase_if(LanguageMap& map, Predicate predicate) {
    size_type removed = 0;
    for (auto it = map.m_members.begin(); it != map.m_members.end();) {
      if (predicate(*it)) {
        map.m_index.erase(it->first);
        it = map.m_members.erase(it);
        ++removed;
      } else {
        ++it;
      }
    }
    return removed;
  }

  // The same codes with the same values, in any order.
  friend bool operator==(const LanguageMap& a, const LanguageMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [code, value] : a.m_members) {
      auto it = b.m_index.find(code);
      if (it == b.m_index.end() || !(it->second->second == value)) return false;
    }
    return true;
  }

 private:
  void reindex() {
    m_index.clear();
    for (auto it = m_members.begin(); it != m_members.end(); ++it) m_index.emplace(it->first, it);
  }

  std::list<value_type> m_members;
  std::unordered_map<std::string, iterator> m_index;
};

}  // namespace bq
