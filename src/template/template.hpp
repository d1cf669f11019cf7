#pragma once

#include <map>
#include <memory>
#include <string>

namespace tarvex::template_ {

// The default file-name template.
inline constexpr const char* kDefault = "{name}_{width}x{height}{extension}";

// A file-name template whose placeholders are keys between braces.
class Template {
 public:
  explicit Template(std::string text) : text_(std::move(text)) {}

  [[nodiscard]] const std::string& String() const { return text_; }
  // Fills every {key} of values; the template itself is not changed.
  [[nodiscard]] std::string Insert(const std::map<std::string, std::string>& values) const;

 private:
  std::string text_;
};

std::shared_ptr<const Template> New(std::string text);

}  // namespace tarvex::template_
