/*
 * Picks the errno values SystemError marks as ErrNoDescriptors: EMFILE per process, ENFILE
 * system-wide.
 */
#include <cerrno>

#include "filesystem/errors.hpp"

namespace tarvex::filesystem {

bool noDescriptors(std::int64_t code) { return code == EMFILE || code == ENFILE; }

}  // namespace tarvex::filesystem
