#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace tarvex::logger {

// A field value: a text, a signed integer or an error.
using Value = std::variant<std::string, std::int64_t, Error>;

// Named values carried by one line, each key once, in the order in which the
// keys were first set; each line format puts them in its own order. A line
// carries a handful of fields, so they sit side by side in one vector and
// are found by a linear search.
class Fields {
 public:
  using value_type = std::pair<std::string, Value>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  Fields() = default;
  // The first of two entries with the same key wins.
  Fields(std::initializer_list<value_type> entries) {
    entries_.reserve(entries.size());
    for (const value_type& e : entries) {
      if (find(e.first) == end()) {
        entries_.push_back(e);
      }
    }
  }

  // Sets key to value, in place of any value it had.
  void Set(std::string_view key, Value value) {
    if (auto it = find(key); it != end()) {
      it->second = std::move(value);
    } else {
      entries_.emplace_back(std::string(key), std::move(value));
    }
  }

  [[nodiscard]] const_iterator find(std::string_view key) const {
    return std::find_if(entries_.begin(), entries_.end(),
                        [key](const value_type& e) { return e.first == key; });
  }
  [[nodiscard]] iterator find(std::string_view key) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [key](const value_type& e) { return e.first == key; });
  }

  [[nodiscard]] iterator begin() { return entries_.begin(); }
  [[nodiscard]] iterator end() { return entries_.end(); }
  [[nodiscard]] const_iterator begin() const { return entries_.begin(); }
  [[nodiscard]] const_iterator end() const { return entries_.end(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }

 private:
  std::vector<value_type> entries_;
};

}  // namespace tarvex::logger
