#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "registry/registry.hpp"

namespace tarvex::testing {

// A registry in memory, on every platform: keys by full path, each with its
// text values. Creating a key creates its parents, as the system does; a key
// with subkeys cannot be deleted, and neither can one that is not there.
class MemRegistry : public registry::Registry {
 public:
  Result<registry::Key> CreateKey(const std::string& path, std::uint32_t /*access*/) override {
    for (std::size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1)) {
      keys_.try_emplace(path.substr(0, at));
    }
    keys_.try_emplace(path);
    const auto handle = reinterpret_cast<void*>(++next_);
    open_[handle] = path;
    return registry::Key{handle};
  }
  Status SetString(registry::Key key, const std::string& name, const std::string& value) override {
    auto it = open_.find(key.handle);
    if (it == open_.end()) {
      return Fail("the handle is invalid");
    }
    keys_[it->second][name] = value;
    return {};
  }
  Status DeleteKey(const std::string& path) override {
    if (!Exists(path)) {
      return Fail("the system cannot find the file specified");
    }
    auto next = keys_.upper_bound(path);
    if (next != keys_.end() && next->first.starts_with(path + "\\")) {
      return Fail("access is denied");
    }
    keys_.erase(path);
    return {};
  }
  void Close(registry::Key key) override { open_.erase(key.handle); }

  [[nodiscard]] bool Exists(const std::string& path) const { return keys_.contains(path); }
  [[nodiscard]] std::optional<std::string> Value(const std::string& path,
                                                 const std::string& name) const {
    auto key = keys_.find(path);
    if (key == keys_.end() || !key->second.contains(name)) {
      return std::nullopt;
    }
    return key->second.at(name);
  }
  // Removes the key and everything below it.
  void DeleteTree(const std::string& path) {
    std::erase_if(keys_, [&](const auto& entry) {
      return entry.first == path || entry.first.starts_with(path + "\\");
    });
  }
  [[nodiscard]] std::size_t OpenKeys() const { return open_.size(); }

 private:
  std::map<std::string, std::map<std::string, std::string>> keys_;
  std::map<void*, std::string> open_;
  std::uintptr_t next_ = 0;
};

// Passes calls on to another registry and fails the N-th call that can fail
// (CreateKey, SetString, DeleteKey; counted from 1). It records each call and
// counts the keys opened and closed.
class FailingRegistry : public registry::Registry {
 public:
  FailingRegistry(registry::Registry& inner, int fail_at) : inner_(inner), fail_at_(fail_at) {}

  Result<registry::Key> CreateKey(const std::string& path, std::uint32_t access) override {
    calls.push_back("create " + path);
    if (Fails()) {
      return std::unexpected(Failure);
    }
    auto key = inner_.CreateKey(path, access);
    if (key) {
      opened++;
    }
    return key;
  }
  Status SetString(registry::Key key, const std::string& name, const std::string& value) override {
    calls.push_back("set " + name);
    if (Fails()) {
      return std::unexpected(Failure);
    }
    return inner_.SetString(key, name, value);
  }
  Status DeleteKey(const std::string& path) override {
    calls.push_back("delete " + path);
    if (Fails()) {
      return std::unexpected(Failure);
    }
    return inner_.DeleteKey(path);
  }
  void Close(registry::Key key) override {
    calls.push_back("close");
    closed++;
    inner_.Close(key);
  }

  const Error Failure = Error::New("injected registry failure");
  std::vector<std::string> calls;
  int opened = 0;
  int closed = 0;

 private:
  bool Fails() { return ++count_ == fail_at_; }

  registry::Registry& inner_;
  int fail_at_;
  int count_ = 0;
};

}  // namespace tarvex::testing
