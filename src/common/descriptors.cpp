#include "common/descriptors.hpp"

namespace tarvex {

const Error ErrNoDescriptors = Error::New("too many open files");

}  // namespace tarvex
