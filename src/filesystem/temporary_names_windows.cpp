/*
 * Gives the process id, a 32-bit DWORD, widened to 64 bits.
 */
#include <windows.h>

#include "filesystem/temporary_names.hpp"

namespace tarvex::filesystem {

std::uint64_t TemporarySeed() { return GetCurrentProcessId(); }

}  // namespace tarvex::filesystem
