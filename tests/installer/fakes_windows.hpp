#pragma once

#include <string>
#include <vector>

#include "installer/fakes.hpp"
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

}  // namespace tarvex::testing
