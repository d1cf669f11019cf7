#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>

#include "filesystem/batch.hpp"

namespace tarvex::filesystem {

namespace batch {

namespace {

// Room for one batch's requests and the closes of the batch before.
constexpr unsigned kEntries = 2 * kMaxRequests;
// The completion of a close, told apart from the requests' own.
constexpr std::uint64_t kCloseTag = ~std::uint64_t{0};
// A wait that fails this many times in a row is not tried again.
constexpr unsigned kHardFailures = 3;

// Once a ring could not be set up, no queue of the process tries again: the
// kernel or a sandbox refuses io_uring.
std::atomic<bool> refused{false};

}  // namespace

// The ring of one Queue, set up on the thread that owns the queue. Only that
// thread submits and reaps, so the kernel may defer its completion work
// until the thread waits for it.
class Ring {
 public:
  explicit Ring(std::shared_ptr<RingCalls> calls) : calls_(std::move(calls)) {
    if (refused.load(std::memory_order_relaxed)) {
      return;
    }
    io_uring_params params{};
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    int rc = io_uring_queue_init_params(kEntries, &ring_, &params);
    if (rc == -EINVAL) {  // a kernel before 6.1
      params = {};
      rc = io_uring_queue_init_params(kEntries, &ring_, &params);
    }
    if (rc < 0) {
      // A process out of descriptors may get one later; anything else is a
      // kernel or sandbox that refuses io_uring.
      if (rc != -EMFILE && rc != -ENFILE) {
        refused.store(true, std::memory_order_relaxed);
      }
      return;
    }
    if (!supportsOperations()) {
      io_uring_queue_exit(&ring_);
      refused.store(true, std::memory_order_relaxed);
      return;
    }
    skipSuccess_ = (params.features & IORING_FEAT_CQE_SKIP) != 0;
    ready_ = true;
  }

  // A queue may end on another thread than its owner (a pool frees its
  // workers' scratch after joining them), whose submissions the kernel
  // refuses: there the closes still queued are made plainly.
  ~Ring() {
    if (ready_) {
      if (std::this_thread::get_id() == owner_) {
        io_uring_submit(&ring_);  // the queued closes
      } else {
        dropQueued();
      }
      io_uring_queue_exit(&ring_);
    }
  }

  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  [[nodiscard]] bool Ready() const { return ready_; }
  // Torn down after a failure: not made again for this queue.
  [[nodiscard]] bool Broken() const { return broken_; }

  bool OpenAndRead(std::span<Request> requests);

  void Hold() { held_.fetch_add(1, std::memory_order_relaxed); }

  // Only the thread that set the ring up queues into it; the closes go to
  // the kernel together once the last held descriptor is closed.
  bool Close(int fd) {
    const bool last = held_.fetch_sub(1, std::memory_order_relaxed) == 1;
    if (std::this_thread::get_id() != owner_ || !ready_) {
      return false;
    }
    io_uring_sqe* sqe = sqeOrSubmit();
    if (sqe == nullptr) {
      return false;
    }
    io_uring_prep_close(sqe, fd);
    // A close that succeeds posts nothing where the kernel allows (5.17 on);
    // one that fails has lost the descriptor all the same. Their completions
    // are passed over when reaped.
    if (skipSuccess_) {
      sqe->flags |= IOSQE_CQE_SKIP_SUCCESS;
    }
    io_uring_sqe_set_data64(sqe, kCloseTag);
    if (last) {
      io_uring_submit(&ring_);
    }
    return true;
  }

 private:
  bool supportsOperations() {
    io_uring_probe* probe = io_uring_get_probe_ring(&ring_);
    if (probe == nullptr) {
      return false;
    }
    bool all = true;
    for (int op : {IORING_OP_OPENAT, IORING_OP_READ, IORING_OP_CLOSE}) {
      all = all && io_uring_opcode_supported(probe, op) != 0;
    }
    io_uring_free_probe(probe);
    return all;
  }

  // Drops the entries the kernel never took: their closes made here, their
  // requests no longer awaited.
  void dropQueued() {
    for (unsigned i = *ring_.sq.khead; i != ring_.sq.sqe_tail; ++i) {
      const io_uring_sqe& sqe = ring_.sq.sqes[i & ring_.sq.ring_mask];
      if (sqe.opcode == IORING_OP_CLOSE) {
        ::close(sqe.fd);
      } else if (outstanding_ > 0) {
        --outstanding_;
      }
    }
    ring_.sq.sqe_tail = *ring_.sq.khead;  // never submitted now
  }

  io_uring_sqe* sqeOrSubmit() {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (sqe == nullptr) {
      io_uring_submit(&ring_);
      sqe = io_uring_get_sqe(&ring_);
    }
    return sqe;
  }

  // One request's entry: its completion will be counted.
  io_uring_sqe* request(std::size_t index) {
    io_uring_sqe* sqe = sqeOrSubmit();
    if (sqe != nullptr) {
      io_uring_sqe_set_data64(sqe, index);
      ++outstanding_;
    }
    return sqe;
  }

  // Submits what is queued and waits for one completion at least.
  int submitAndWait(bool reads) { return calls_->SubmitAndWait(&ring_, reads); }

  // Hands every completion that has come to done(index, result).
  template <typename Done>
  void take(Done& done) {
    unsigned head = 0;
    unsigned seen = 0;
    io_uring_cqe* cqe = nullptr;
    io_uring_for_each_cqe(&ring_, head, cqe) {
      ++seen;
      const std::uint64_t tag = io_uring_cqe_get_data64(cqe);
      if (tag != kCloseTag && outstanding_ > 0) {
        done(static_cast<std::size_t>(tag), cqe->res);
        --outstanding_;
      }
    }
    io_uring_cq_advance(&ring_, seen);
  }

  // Submits what is queued and waits until every request's completion has
  // come, handing each to done. False when the ring keeps failing: then it
  // has been torn down, every request has ended or never started, and the
  // queue does not use it again.
  template <typename Done>
  bool reap(bool reads, Done done) {
    unsigned failures = 0;
    while (outstanding_ > 0) {
      const int rc = submitAndWait(reads);
      if (rc < 0 && rc != -EINTR && rc != -EAGAIN && rc != -EBUSY) {
        // The requests in flight are drained: whatever the kernel still
        // does lands before the caller sees the batch.
        if (++failures >= kHardFailures) {
          abandon(done);
          return false;
        }
        failed_ = true;
      } else {
        failures = 0;
      }
      take(done);
    }
    return !failed_;
  }

  // Tears the ring down when it cannot be waited on: requests it never took
  // are dropped (their closes made here), those in flight cancelled and
  // waited for, what completed handed to done.
  template <typename Done>
  void abandon(Done& done) {
    dropQueued();
    io_uring_sync_cancel_reg cancel{};
    cancel.flags = IORING_ASYNC_CANCEL_ANY;
    cancel.timeout.tv_sec = -1;
    cancel.timeout.tv_nsec = -1;
    (void)io_uring_register_sync_cancel(&ring_, &cancel);
    take(done);
    io_uring_queue_exit(&ring_);
    ready_ = false;
    broken_ = true;
  }

  std::shared_ptr<RingCalls> calls_;
  const std::thread::id owner_ = std::this_thread::get_id();
  std::atomic<unsigned> held_{0};  // descriptors given out whose close may come here
  io_uring ring_{};
  bool ready_ = false;
  bool skipSuccess_ = false;
  bool broken_ = false;
  bool failed_ = false;       // a wait failed: the ring ends after this batch
  unsigned outstanding_ = 0;  // requests queued or in flight, not yet reaped
};

bool Ring::OpenAndRead(std::span<Request> requests) {
  const std::size_t n = requests.size() < kMaxRequests ? requests.size() : kMaxRequests;

  // The opens.
  for (std::size_t i = 0; i < n; ++i) {
    io_uring_sqe* sqe = request(i);
    if (sqe == nullptr) {
      break;  // the rest stay unopened: the caller opens them
    }
    io_uring_prep_openat(sqe, AT_FDCWD, requests[i].path,
                         O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  }
  bool ok = reap(false, [&](std::size_t i, int res) {
    if (res >= 0) {
      requests[i].fd = res;
    } else {
      requests[i].openError = -res;
    }
  });
  if (!ready_) {
    return true;  // torn down: what came back stands, the rest is the caller's
  }

  // What each opened file is: one fstat each, which costs less than a statx
  // through the ring (the kernel hands that to its worker threads). Only
  // regular files are read: a read through the ring waits on a pipe even
  // when it was opened with O_NONBLOCK.
  for (std::size_t i = 0; ok && i < n; ++i) {
    if (requests[i].fd >= 0) {
      struct stat st {};
      if (::fstat(requests[i].fd, &st) == 0) {
        requests[i].regular = S_ISREG(st.st_mode) ? 1 : 0;
      }
    }
  }

  // The heads.
  for (std::size_t i = 0; ok && i < n; ++i) {
    Request& r = requests[i];
    if (r.regular != 1 || r.head.empty()) {
      continue;
    }
    io_uring_sqe* sqe = request(i);
    if (sqe == nullptr) {
      break;
    }
    io_uring_prep_read(sqe, r.fd, r.head.data(), static_cast<unsigned>(r.head.size()), 0);
  }
  if (ok) {
    reap(true, [&](std::size_t i, int res) {
      if (res >= 0) {
        requests[i].headLength = static_cast<std::size_t>(res);
        requests[i].headRead = true;
      } else if (res != -EAGAIN && res != -EINTR && res != -ECANCELED) {
        requests[i].readError = -res;
        requests[i].headRead = true;
      }
    });
  }
  if (failed_ && ready_) {
    // Drained, but a ring that failed is not trusted again.
    io_uring_submit(&ring_);  // the queued closes
    io_uring_queue_exit(&ring_);
    ready_ = false;
    broken_ = true;
  }
  return true;
}

bool OpenAndRead(Queue& queue, std::span<Request> requests) {
  if (refused.load(std::memory_order_relaxed)) {
    return false;
  }
  std::unique_ptr<Ring>& ring = queue.Ring();
  if (!ring || (!ring->Ready() && !ring->Broken())) {
    // At the first batch, and again after a setup that found no descriptor.
    ring = std::make_unique<Ring>(queue.Calls() ? queue.Calls() : KernelRingCalls());
  }
  if (!ring->Ready()) {
    return false;
  }
  return ring->OpenAndRead(requests);
}

void Hold(Queue& queue) {
  if (queue.Ring()) {
    queue.Ring()->Hold();
  }
}

bool Close(Queue& queue, int fd) { return queue.Ring() && queue.Ring()->Close(fd); }

}  // namespace batch

namespace {

class KernelCalls final : public RingCalls {
 public:
  int Submit(io_uring* ring) override { return io_uring_submit(ring); }
  int SubmitAndWait(io_uring* ring, bool) override { return io_uring_submit_and_wait(ring, 1); }
};

}  // namespace

std::shared_ptr<RingCalls> KernelRingCalls() {
  static const auto calls = std::make_shared<KernelCalls>();
  return calls;
}

Queue::Queue(std::shared_ptr<RingCalls> calls) : calls_(std::move(calls)) {}

Queue::~Queue() = default;

}  // namespace tarvex::filesystem
