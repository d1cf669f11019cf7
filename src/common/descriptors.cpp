/*
 * Creates each sentinel's record once, so that identity comparison can recognise it.
 */
#include "common/descriptors.hpp"

namespace tarvex {

const Error ErrNoDescriptors = Error::New("too many open files");
const Error ErrNoProcesses = Error::New("resource temporarily unavailable");

}  // namespace tarvex
