/*
 * Each call allocates a separate Options holding the default values.
 */
#include "options/options.hpp"

namespace tarvex::options {

std::shared_ptr<Options> New() { return std::make_shared<Options>(); }

}  // namespace tarvex::options
