/*
 * Turns a file's path and measured size into its new path. The template is rendered twice: first
 * with the numbers alone, to see whether the old name already holds them, then in full, to build
 * the name that is joined to the old folder.
 */
#include "app/naming.hpp"

#include <charconv>
#include <string_view>

#include "app/app.hpp"

namespace tarvex::app {

const Error ErrAlreadyContainsDimensions = Error::New("file name already contains dimensions");

Result<std::string> newPath(const template_::Template& tmpl, const std::string& path,
                            const dimensions::Dimensions& dimensions,
                            const filesystem::path::Rules& rules) {
  namespace fp = filesystem::path;
  const std::string base = fp::Base(path, rules);
  const std::string_view extension = fp::Ext(base);
  // A view into base, which must outlive it.
  const std::string_view name = std::string_view(base).substr(0, base.size() - extension.size());

  // Any 64-bit number fits with its sign (at most 20 characters), so to_chars cannot run out of
  // room.
  char width[24];
  char height[24];
  const std::string_view widthText(
      width, std::to_chars(width, width + sizeof width, dimensions.GetWidth()).ptr);
  const std::string_view heightText(
      height, std::to_chars(height, height + sizeof height, dimensions.GetHeight()).ptr);
  // The probe: the template without name and extension (short enough, as a
  // rule, to need no allocation).
  std::string probe;
  tmpl.AppendTo(probe, template_::Values{{}, {}, widthText, heightText});
  // With a probe of 800x600, photo_800x600 is refused at that size but photo_640x480 is not.
  if (name.find(probe) != std::string_view::npos) {
    return std::unexpected(ErrAlreadyContainsDimensions);
  }
  return fp::Join(fp::Dir(path, rules),
                  tmpl.Insert(template_::Values{name, extension, widthText, heightText}), rules);
}

Result<std::string> App::getNewPath(const std::string& path,
                                    const dimensions::Dimensions& dimensions) const {
  return newPath(*options_->Template, path, dimensions, filesystem::path::Native());
}

}  // namespace tarvex::app
