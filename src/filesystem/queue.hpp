#pragma once

#include <memory>

struct io_uring;

namespace tarvex::filesystem {

namespace batch {
class Ring;
}

// The calls through which a queue's ring hands its requests to the kernel
// and waits for their completions; each returns what liburing's call of the
// same name returns (a negative errno on failure). Only builds with io_uring
// make them.
class RingCalls {
 public:
  virtual ~RingCalls() = default;
  // io_uring_submit: hands what is queued to the kernel.
  virtual int Submit(io_uring* ring) = 0;
  // io_uring_submit_and_wait for one completion at least, while the ring
  // waits for the opens of a batch or, with reads, for its head reads.
  virtual int SubmitAndWait(io_uring* ring, bool reads) = 0;
};

// The kernel's own calls.
std::shared_ptr<RingCalls> KernelRingCalls();

// A submission queue through which OpenMany opens a batch of files and reads
// their heads with a few system calls: an io_uring ring in Linux builds made
// with it; elsewhere it holds nothing and OpenMany makes the plain calls.
//
// One thread owns it (a pool worker keeps one in its scratch) and only that
// thread hands it to OpenMany. Its ring is set up by the first batch of more
// than one file, on that thread, so a run whose batches hold one file each
// (a low open-file limit) never spends a descriptor on it. A file opened
// through it and closed on that thread has its close queued there, and a
// batch's closes go to the kernel together when its last file is closed;
// a file closed on any other thread closes plainly. Files opened through a
// queue are closed before it ends; destroying it hands the closes still
// queued to the kernel and ends its ring.
class Queue {
 public:
  explicit Queue(std::shared_ptr<RingCalls> calls = KernelRingCalls());
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // The file layer's own (batch.hpp): the ring once set up, and the calls
  // it makes.
  std::unique_ptr<batch::Ring>& Ring() { return ring_; }
  [[nodiscard]] const std::shared_ptr<RingCalls>& Calls() const { return calls_; }

 private:
  std::shared_ptr<RingCalls> calls_;
  std::unique_ptr<batch::Ring> ring_;
};

}  // namespace tarvex::filesystem
