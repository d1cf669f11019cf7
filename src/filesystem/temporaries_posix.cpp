/*
 * Removes a temporary file by unlinking its name, ignoring any failure.
 */
#include <unistd.h>

#include "filesystem/temporaries.hpp"

namespace tarvex::filesystem {

void removeTemporaryFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace tarvex::filesystem
