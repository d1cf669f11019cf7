#pragma once

#include <memory>

namespace tarvex::filesystem {

namespace batch {
class Ring;
}

// For tests: the first `waits` waits of a queue for the completions of its
// opens (or, with reads, of its head reads) fail as those of a failing
// kernel would, the requests queued before them handed to the kernel first
// when afterSubmit, else still queued.
struct WaitFault {
  unsigned waits = 0;
  bool afterSubmit = false;
  bool reads = false;
};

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
  explicit Queue(WaitFault fault = {});
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // The file layer's own (batch.hpp): the ring once set up, and the fault
  // it is to show.
  std::unique_ptr<batch::Ring>& Ring() { return ring_; }
  [[nodiscard]] const WaitFault& Fault() const { return fault_; }

 private:
  WaitFault fault_;
  std::unique_ptr<batch::Ring> ring_;
};

}  // namespace tarvex::filesystem
