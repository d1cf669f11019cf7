#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Opening many files and reading their first bytes with a few system calls:
// on Linux builds made with io_uring, through the calling thread's own
// submission queue; elsewhere not at all (the callers then make the plain
// calls themselves).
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
// a read through the queue waits on a pipe whatever its O_NONBLOCK says. At most kMaxRequests.
// False when the queue is unavailable (an old kernel, a sandbox that refuses
// it, a build without it): then nothing was done.
bool OpenAndRead(std::span<Request> requests);

// Queues the closing of a descriptor that OpenAndRead gave, done at the next
// Flush or OpenAndRead of this thread, or when the thread ends. False when
// this thread has no queue: then the caller closes it.
bool Close(int fd);

// Submits what is queued (closes) without waiting.
void Flush();

}  // namespace tarvex::filesystem::batch
