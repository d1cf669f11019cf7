#include "os/limits.hpp"

namespace tarvex::os {

// Handles of the Win32 API have no per-process limit that matters here.
std::size_t OpenFileLimit() { return 0; }

}  // namespace tarvex::os
