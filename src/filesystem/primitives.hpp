#pragma once

// The system calls of the POSIX file layer that not every system offers.
// primitives_linux.cpp makes them with Linux's own calls; primitives_posix.cpp
// is the portable form (macOS, the BSDs, and Linux built with
// TARVEX_PORTABLE_POSIX), where all but FlushData say they are not offered.
// Each returns what the system call returns and sets errno; a call that is
// not offered fails with ENOSYS, so that callers take the road they take
// where a kernel or file system refuses it.

#include <sys/types.h>

#include <cstddef>

namespace tarvex::filesystem::primitives {

// Renames from to to unless to exists (EEXIST then), in one step.
int RenameNoReplace(const char* from, const char* to);

// Opens an unnamed file in the folder dir for writing, with the permission
// bits mode less the file-creation mask: a descriptor, or -1.
int OpenUnnamed(const char* dir, mode_t mode);

// Gives the unnamed file fd the name to, failing with EEXIST when taken.
int LinkUnnamed(int fd, const char* to);

// Copies up to length bytes from in at *inOffset to out at *outOffset inside
// the kernel, moving both offsets: the bytes copied, 0 at the end of in, or -1.
ssize_t CopyRange(int in, off_t* inOffset, int out, off_t* outOffset, std::size_t length);

// Writes the data of fd (and what is needed to read it back) to the disk.
int FlushData(int fd);

}  // namespace tarvex::filesystem::primitives
