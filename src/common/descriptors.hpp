#pragma once

#include "common/error.hpp"

namespace tarvex {

// "too many open files": an open, pipe or process start failed because the
// process or the system had no file descriptor (handle) to spare (EMFILE,
// ENFILE). Errors of that kind wrap it, so that a caller can wait for a
// descriptor to come free and try again. Compared by identity.
extern const Error ErrNoDescriptors;

// "resource temporarily unavailable": a process start failed because the
// user or the system may run no more processes now (EAGAIN from fork, as
// under a low RLIMIT_NPROC). Errors of that kind wrap it, so that a caller
// can wait, as for a descriptor, until other work has ended and try again.
// Compared by identity.
extern const Error ErrNoProcesses;

}  // namespace tarvex
