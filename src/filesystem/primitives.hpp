#pragma once

// The system calls of the POSIX file layer that not every system or file
// system offers. primitives_linux.cpp makes them with Linux's own calls;
// primitives_posix.cpp is the portable form (macOS, the BSDs, and Linux built
// with TARVEX_PORTABLE_POSIX), where the unnamed files, the no-replace rename
// and the system's copy are not offered. Each returns what the system call
// returns and sets errno; a call that is not offered fails with ENOSYS, so
// that callers take the road they take where a kernel or file system
// refuses it.

#include <sys/types.h>

#include <cstddef>
#include <memory>

#include "filesystem/fs.hpp"

namespace tarvex::filesystem {

class Primitives {
 public:
  virtual ~Primitives() = default;

  // Renames from to to unless to exists (EEXIST then), in one step.
  virtual int RenameNoReplace(const char* from, const char* to) const = 0;

  // Gives the file from the further name to (a link itself, not its target),
  // failing with EEXIST when taken.
  virtual int Link(const char* from, const char* to) const = 0;

  // Opens an unnamed file in the folder dir for writing, with the permission
  // bits mode less the file-creation mask: a descriptor, or -1.
  virtual int OpenUnnamed(const char* dir, mode_t mode) const = 0;

  // Gives the unnamed file fd the name to, failing with EEXIST when taken.
  virtual int LinkUnnamed(int fd, const char* to) const = 0;

  // Copies up to length bytes from in at *inOffset to out at *outOffset
  // inside the kernel, moving both offsets: the bytes copied, 0 at the end of
  // in, or -1.
  virtual ssize_t CopyRange(int in, off_t* inOffset, int out, off_t* outOffset,
                            std::size_t length) const = 0;

  // Sets the size of fd (ftruncate).
  virtual int Truncate(int fd, off_t size) const = 0;

  // Writes the data of fd (and what is needed to read it back) to the disk.
  virtual int FlushData(int fd) const = 0;
};

// The system's own.
std::shared_ptr<const Primitives> SystemPrimitives();

// The operating system's files, making the calls above through primitives.
std::shared_ptr<Fs> NewOsFs(std::shared_ptr<const Primitives> primitives);

}  // namespace tarvex::filesystem
