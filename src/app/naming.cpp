#include "app/naming.hpp"

#include <map>

#include "app/app.hpp"

namespace tarvex::app {

const Error ErrAlreadyContainsDimensions = Error::New("file name already contains dimensions");

Result<std::string> newPath(const template_::Template& tmpl, const std::string& path,
                            const dimensions::Dimensions& dimensions,
                            const filesystem::path::Rules& rules) {
  namespace fp = filesystem::path;
  const std::string base = fp::Base(path, rules);
  const std::string extension(fp::Ext(base));
  const std::string name = base.substr(0, base.size() - extension.size());

  std::map<std::string, std::string> values{
      {"name", ""},
      {"extension", ""},
      {"width", dimensions.GetWidthAsString()},
      {"height", dimensions.GetHeightAsString()},
  };
  const std::string probe = tmpl.Insert(values);
  if (name.find(probe) != std::string::npos) {
    return std::unexpected(ErrAlreadyContainsDimensions);
  }
  values["name"] = name;
  values["extension"] = extension;
  return fp::Join(fp::Dir(path, rules), tmpl.Insert(values), rules);
}

Result<std::string> App::getNewPath(const std::string& path,
                                    const dimensions::Dimensions& dimensions) const {
  return newPath(*options_->Template, path, dimensions, filesystem::path::Native());
}

}  // namespace tarvex::app
