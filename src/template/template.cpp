#include "template/template.hpp"

#include <optional>

namespace tarvex::template_ {

// The text is read once from left to right: a "{" that is closed by the next
// "}" with one of the four keys between them starts a placeholder; anything
// else is ordinary text. Filling replaces each placeholder once and never
// scans inserted text again, so a value that itself looks like a
// placeholder (a file named "{width}.jpg") is kept as it is.
Template::Template(std::string text) : text_(std::move(text)) {
  auto keyOf = [](std::string_view k) {
    if (k == "name") {
      return Key::Name;
    }
    if (k == "extension") {
      return Key::Extension;
    }
    if (k == "width") {
      return Key::Width;
    }
    if (k == "height") {
      return Key::Height;
    }
    return Key::None;
  };
  const std::string_view t = text_;
  std::size_t literal = 0;  // where the ordinary text being gathered starts
  auto flush = [&](std::size_t end) {
    if (end > literal) {
      pieces_.push_back({Key::None, literal, end - literal});
    }
  };
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t open = t.find('{', i);
    if (open == std::string_view::npos) {
      break;
    }
    const std::size_t close = t.find('}', open + 1);
    if (close == std::string_view::npos) {
      break;
    }
    const Key key = keyOf(t.substr(open + 1, close - open - 1));
    if (key == Key::None) {
      i = open + 1;
      continue;
    }
    flush(open);
    pieces_.push_back({key, open, close + 1 - open});
    literal = i = close + 1;
  }
  flush(t.size());
}

template <typename Lookup>
void Template::fill(std::string& out, const Lookup& lookup) const {
  for (const Piece& piece : pieces_) {
    if (piece.key != Key::None) {
      if (const std::optional<std::string_view> value = lookup(piece.key)) {
        out += *value;
        continue;
      }
    }
    out.append(text_, piece.offset, piece.length);
  }
}

std::string Template::Insert(const std::map<std::string, std::string>& values) const {
  auto lookup = [&values](Key key) -> std::optional<std::string_view> {
    const char* name = key == Key::Name        ? "name"
                       : key == Key::Extension ? "extension"
                       : key == Key::Width     ? "width"
                                               : "height";
    if (const auto it = values.find(name); it != values.end()) {
      return it->second;
    }
    return std::nullopt;
  };
  std::string out;
  out.reserve(text_.size() + 32);
  fill(out, lookup);
  return out;
}

void Template::AppendTo(std::string& out, const Values& values) const {
  fill(out, [&values](Key key) -> std::optional<std::string_view> {
    switch (key) {
      case Key::Name:
        return values.name;
      case Key::Extension:
        return values.extension;
      case Key::Width:
        return values.width;
      default:
        return values.height;
    }
  });
}

std::string Template::Insert(const Values& values) const {
  std::string out;
  out.reserve(text_.size() + values.name.size() + values.extension.size() + 16);
  AppendTo(out, values);
  return out;
}

std::shared_ptr<const Template> New(std::string text) {
  return std::make_shared<const Template>(std::move(text));
}

}  // namespace tarvex::template_
