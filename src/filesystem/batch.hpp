#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "filesystem/queue.hpp"

// Opening many files and reading their first bytes with a few system calls:
// on Linux builds made with io_uring, through the ring of the caller's Queue;
// in every other build not at all (the callers then make the plain calls
// themselves).
namespace tarvex::filesystem::batch {

// The most requests one OpenAndRead takes.
inline constexpr std::size_t kMaxRequests = 32;

struct Request {
  const char* path = nullptr;    // in
  std::span<std::uint8_t> head;  // in: where the first bytes go
  // Out: the descriptor (-1 when the open failed or was not made) and the
  // open's errno.
  int fd = -1;
  int openError = 0;
  // Out, with a descriptor: whether it is a regular file, as fstat shows
  // it (-1: fstat failed), and for a regular file the bytes read into head,
  // or the read's errno (0: read).
  int regular = -1;
  std::size_t headLength = 0;
  int readError = 0;
  bool headRead = false;  // false: no read was made
};

// Opens every path read-only, without waiting (O_NONBLOCK, O_NOCTTY,
// O_CLOEXEC), looks at what each opened file is, and reads the first
// head.size() bytes at offset 0 of each regular file, and of nothing else:
// a read through the ring waits on a pipe whatever its O_NONBLOCK says. At
// most kMaxRequests. The queue's ring is set up at its first call. False
// when no ring is available (an old kernel, a sandbox that refuses it, a
// build without it): then nothing was done. When the ring fails part way,
// every request handed to it has ended (or never started) by the time this
// returns, so no descriptor is lost and no head is written later; what did
// not finish is left to the caller, as if not tried, and the queue makes no
// further batches (false from then on). The descriptors given out are the
// caller's to close, plainly or through Close.
bool OpenAndRead(Queue& queue, std::span<Request> requests);

// A descriptor that OpenAndRead of queue gave out: Hold when a file takes
// it, Close when the file ends. Close queues its closing in the queue's ring
// when called on the thread that owns the queue, and the queued closes go to
// the kernel together once every held descriptor has been closed (the end
// of a batch), else with the queue's next batch or its end. False when the
// ring cannot take it (none, torn down, or another thread): then the caller
// closes the descriptor itself.
void Hold(Queue& queue);
bool Close(Queue& queue, int fd);

}  // namespace tarvex::filesystem::batch
