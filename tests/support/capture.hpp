#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "console/console.hpp"

namespace tarvex::testing {

// A writer that keeps every byte written to it, from any thread.
class Capture : public console::Writer {
 public:
  Status Write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    text_ += bytes;
    return {};
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

}  // namespace tarvex::testing
