#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::template_ {

// The default file-name template.
inline constexpr const char* kDefault = "{name}_{width}x{height}{extension}";

// The texts of the four keys a template fills.
struct Values {
  std::string_view name;
  std::string_view extension;
  std::string_view width;
  std::string_view height;
};

// A file-name template whose placeholders are keys between braces. Exactly
// the keys "name", "extension", "width" and "height" are filled; braces
// around any other text are ordinary text. The text is taken apart once, when
// the template is made, so that filling it is one pass over its pieces.
class Template {
 public:
  explicit Template(std::string text);

  [[nodiscard]] const std::string& String() const { return text_; }
  // Fills every {key} of values; the template itself is not changed. A key
  // that values lack stays as it is written.
  [[nodiscard]] std::string Insert(const std::map<std::string, std::string>& values) const;
  // The same with the four texts given at once.
  [[nodiscard]] std::string Insert(const Values& values) const;
  // The filled text appended to out.
  void AppendTo(std::string& out, const Values& values) const;

 private:
  enum class Key : std::uint8_t { None, Name, Extension, Width, Height };
  // Ordinary text of the template, or one placeholder.
  struct Piece {
    Key key = Key::None;
    std::size_t offset = 0;  // of the text in text_, braces included for a placeholder
    std::size_t length = 0;
  };
  template <typename Lookup>
  void fill(std::string& out, const Lookup& lookup) const;

  std::string text_;
  std::vector<Piece> pieces_;
};

std::shared_ptr<const Template> New(std::string text);

}  // namespace tarvex::template_
