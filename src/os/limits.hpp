#pragma once

#include <cstddef>

namespace tarvex::os {

// The process's limit of open files (descriptors), or 0 when there is none
// worth minding.
std::size_t OpenFileLimit();

}  // namespace tarvex::os
