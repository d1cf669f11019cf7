#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "filesystem/batch.hpp"

namespace tarvex::filesystem::batch {

namespace {

// Room for one batch's requests and the closes of the batch before.
constexpr unsigned kEntries = 2 * kMaxRequests;
// The completion of a close, told apart from the requests' own.
constexpr std::uint64_t kCloseTag = ~std::uint64_t{0};

// Once a ring could not be set up, no thread tries again.
std::atomic<bool> refused{false};

class Ring;
// This thread's ring, once OpenAndRead has made it.
thread_local Ring* current = nullptr;

// One thread's submission queue. Only that thread submits and reaps, so the
// kernel may defer its completion work until the thread waits for it.
class Ring {
 public:
  Ring() {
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
      refused.store(true, std::memory_order_relaxed);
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

  ~Ring() {
    current = nullptr;
    if (ready_) {
      io_uring_submit(&ring_);  // the queued closes
      io_uring_queue_exit(&ring_);
    }
  }

  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  [[nodiscard]] bool Ready() const { return ready_; }

  bool OpenAndRead(std::span<Request> requests);

  bool Close(int fd) {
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
    return true;
  }

  void Flush() {
    if (io_uring_sq_ready(&ring_) > 0) {
      io_uring_submit(&ring_);
    }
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

  io_uring_sqe* sqeOrSubmit() {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (sqe == nullptr) {
      io_uring_submit(&ring_);
      sqe = io_uring_get_sqe(&ring_);
    }
    return sqe;
  }

  // Submits what is queued and waits until `pending` completions of the
  // requests have come, handing each to done(index, result). False when the
  // ring fails; then the ring is not used again.
  template <typename Done>
  bool reap(unsigned pending, Done done) {
    while (pending > 0) {
      int rc = io_uring_submit_and_wait(&ring_, 1);
      if (rc < 0 && rc != -EINTR && rc != -EAGAIN && rc != -EBUSY) {
        return false;
      }
      unsigned head = 0;
      unsigned seen = 0;
      io_uring_cqe* cqe = nullptr;
      io_uring_for_each_cqe(&ring_, head, cqe) {
        ++seen;
        const std::uint64_t tag = io_uring_cqe_get_data64(cqe);
        if (tag != kCloseTag && pending > 0) {
          done(static_cast<std::size_t>(tag), cqe->res);
          --pending;
        }
      }
      io_uring_cq_advance(&ring_, seen);
    }
    return true;
  }

  io_uring ring_{};
  bool ready_ = false;
  bool skipSuccess_ = false;
};

bool Ring::OpenAndRead(std::span<Request> requests) {
  const std::size_t n = requests.size() < kMaxRequests ? requests.size() : kMaxRequests;
  unsigned pending = 0;

  // The opens.
  for (std::size_t i = 0; i < n; ++i) {
    io_uring_sqe* sqe = sqeOrSubmit();
    if (sqe == nullptr) {
      break;  // the rest stay unopened: the caller opens them
    }
    io_uring_prep_openat(sqe, AT_FDCWD, requests[i].path,
                         O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    io_uring_sqe_set_data64(sqe, i);
    ++pending;
  }
  bool ok = reap(pending, [&](std::size_t i, int res) {
    if (res >= 0) {
      requests[i].fd = res;
    } else {
      requests[i].openError = -res;
    }
  });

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
  pending = 0;
  for (std::size_t i = 0; ok && i < n; ++i) {
    Request& r = requests[i];
    if (r.regular != 1 || r.head.empty()) {
      continue;
    }
    io_uring_sqe* sqe = sqeOrSubmit();
    if (sqe == nullptr) {
      break;
    }
    io_uring_prep_read(sqe, r.fd, r.head.data(), static_cast<unsigned>(r.head.size()), 0);
    io_uring_sqe_set_data64(sqe, i);
    ++pending;
  }
  ok = ok && reap(pending, [&](std::size_t i, int res) {
         if (res >= 0) {
           requests[i].headLength = static_cast<std::size_t>(res);
           requests[i].headRead = true;
         } else if (res != -EAGAIN && res != -EINTR) {
           requests[i].readError = -res;
           requests[i].headRead = true;
         }
       });
  if (!ok) {
    // A ring that failed with requests in flight is not trusted again; what
    // came back stands, the rest is left to the plain calls.
    refused.store(true, std::memory_order_relaxed);
  }
  return true;
}

}  // namespace

bool OpenAndRead(std::span<Request> requests) {
  thread_local Ring ring;
  if (!ring.Ready() || refused.load(std::memory_order_relaxed)) {
    return false;
  }
  current = &ring;
  return ring.OpenAndRead(requests);
}

bool Close(int fd) { return current != nullptr && current->Close(fd); }

void Flush() {
  if (current != nullptr) {
    current->Flush();
  }
}

}  // namespace tarvex::filesystem::batch
