/*
 * Gives the process id as the seed that tells processes apart.
 */
#include <unistd.h>

#include "filesystem/temporary_names.hpp"

namespace tarvex::filesystem {

std::uint64_t TemporarySeed() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace tarvex::filesystem
