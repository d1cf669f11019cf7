#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Opening many files and reading their first bytes with a few system calls:
// on Linux builds made with io_uring, through a submission queue of the
// calling thread (a pool worker's, made at its first batch and ended with
// the thread); in every other build not at all (the callers then make the
// plain calls themselves).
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
// a read through the queue waits on a pipe whatever its O_NONBLOCK says. At
// most kMaxRequests. False when the queue is unavailable (an old kernel, a
// sandbox that refuses it, a build without it): then nothing was done.
// When the queue fails part way, every request handed to it has ended (or
// never started) by the time this returns, so no descriptor is lost and no
// head is written later; what did not finish is left to the caller, as if
// not tried, and this thread makes the plain calls from then on.
bool OpenAndRead(std::span<Request> requests);

// Queues the closing of a descriptor that OpenAndRead gave, done at the next
// Flush or OpenAndRead of this thread, or when the thread ends. False when
// this thread has no queue: then the caller closes it.
bool Close(int fd);

// Submits the queued closes without waiting for them: a worker calls it at
// the end of each batch, so that a batch holds its descriptors no longer
// than it runs.
void Flush();

// For tests: the next `waits` waits for the completions of the opens (or,
// with reads, of the head reads) fail as those of a failing kernel would,
// the requests queued before them handed to the kernel first when
// afterSubmit, else still queued. A fault of 0 waits ends the fault.
struct WaitFault {
  unsigned waits = 0;
  bool afterSubmit = false;
  bool reads = false;
};
void InjectWaitFault(WaitFault fault);

}  // namespace tarvex::filesystem::batch
