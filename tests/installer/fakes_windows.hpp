#pragma once

#include <string>
#include <vector>

#include "registry/registry.hpp"

namespace tarvex::testing {

// The system registry with every path moved below one folder key, so these
// tests never touch the real context-menu keys that the end-to-end tests use.
class PrefixRegistry : public registry::Registry {
 public:
  explicit PrefixRegistry(std::string prefix) : prefix_(std::move(prefix)) {}

  Result<registry::Key> CreateKey(const std::string& path, std::uint32_t access) override {
    return inner_.CreateKey(Path(path), access);
  }
  Status SetString(registry::Key key, const std::string& name, const std::string& value) override {
    return inner_.SetString(key, name, value);
  }
  Status DeleteKey(const std::string& path) override { return inner_.DeleteKey(Path(path)); }
  void Close(registry::Key key) override { inner_.Close(key); }

  [[nodiscard]] std::string Path(const std::string& path) const { return prefix_ + "\\" + path; }

 private:
  std::string prefix_;
  registry::Registry& inner_ = registry::ClassesRoot();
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
