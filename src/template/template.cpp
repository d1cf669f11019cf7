#include "template/template.hpp"

namespace tarvex::template_ {

// One pass over the template: each placeholder of the template is filled once
// and inserted text is never scanned again, so a value that itself looks like
// a placeholder (a file named "{width}.jpg") is kept as it is.
std::string Template::Insert(const std::map<std::string, std::string>& values) const {
  std::string out;
  out.reserve(text_.size() + 32);
  std::size_t i = 0;
  while (i < text_.size()) {
    if (text_[i] == '{') {
      std::size_t close = text_.find('}', i + 1);
      if (close != std::string::npos) {
        auto it = values.find(text_.substr(i + 1, close - i - 1));
        if (it != values.end()) {
          out += it->second;
          i = close + 1;
          continue;
        }
      }
    }
    out += text_[i];
    ++i;
  }
  return out;
}

std::shared_ptr<const Template> New(std::string text) {
  return std::make_shared<const Template>(std::move(text));
}

}  // namespace tarvex::template_
