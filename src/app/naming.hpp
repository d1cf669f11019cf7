#pragma once

#include <string>

#include "common/error.hpp"
#include "dimensions/dimensions.hpp"
#include "filesystem/path.hpp"
#include "template/template.hpp"

namespace tarvex::app {

// The new path of the file at path (absolute, cleaned) of the given
// dimensions under the template, or ErrAlreadyContainsDimensions when the
// file's name already carries them. Paths follow the given separator rules.
Result<std::string> newPath(const template_::Template& tmpl, const std::string& path,
                            const dimensions::Dimensions& dimensions,
                            const filesystem::path::Rules& rules);

}  // namespace tarvex::app
