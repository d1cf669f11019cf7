/*
 * Wraps the real system calls and the real ring calls so that chosen ones fail on demand.
 * NewRefusingFs builds an ordinary file system over a RefusingPrimitives, which answers a refused
 * call itself and passes the others on. FailingWaits does the same for a queue's ring, but its
 * fault runs out: once the set number of waits has failed, later ones reach the kernel.
 */
#include "support/refusing_posix.hpp"

#include <cerrno>
#include <utility>

#include "filesystem/primitives.hpp"

namespace tarvex::filesystem::faults {

namespace {

// Each refused call fails with an errno by which systems that lack it
// refuse it.
class RefusingPrimitives final : public Primitives {
 public:
  RefusingPrimitives(std::shared_ptr<const Primitives> system, Refuse refuse)
      : system_(std::move(system)), refuse_(refuse) {}

  int RenameNoReplace(const char* from, const char* to) const override {
    return refuse_.noreplace_rename ? refused(ENOSYS) : system_->RenameNoReplace(from, to);
  }

  int Link(const char* from, const char* to) const override {
    return refuse_.links ? refused(EPERM) : system_->Link(from, to);
  }

  int OpenUnnamed(const char* dir, mode_t mode) const override {
    return refuse_.unnamed_files ? refused(EOPNOTSUPP) : system_->OpenUnnamed(dir, mode);
  }

  // Shares the links flag with Link, so an unnamed file may still be opened while giving it a name
  // fails.
  int LinkUnnamed(int fd, const char* to) const override {
    return refuse_.links ? refused(EPERM) : system_->LinkUnnamed(fd, to);
  }

  ssize_t CopyRange(int in, off_t* inOffset, int out, off_t* outOffset,
                    std::size_t length) const override {
    return refuse_.copy_range ? refused(ENOSYS)
                              : system_->CopyRange(in, inOffset, out, outOffset, length);
  }

  int Truncate(int fd, off_t size) const override {
    return refuse_.truncate ? refused(EPERM) : system_->Truncate(fd, size);
  }

  // Has no flag in Refuse, so it goes to the system in every case.
  int FlushData(int fd) const override { return system_->FlushData(fd); }

 private:
  // Fails as a system call does, with -1 and the reason in errno; the system is not called, so
  // nothing changes on disk.
  static int refused(int err) {
    errno = err;
    return -1;
  }

  std::shared_ptr<const Primitives> system_;
  Refuse refuse_;
};

class FailingRingCalls final : public RingCalls {
 public:
  FailingRingCalls(std::shared_ptr<RingCalls> kernel, WaitFault fault)
      : kernel_(std::move(kernel)), fault_(fault) {}

  int Submit(io_uring* ring) override { return kernel_->Submit(ring); }

  int SubmitAndWait(io_uring* ring, bool reads) override {
    // Waits of the other kind pass through uncounted. With waits 1 and reads true, a wait for
    // opens goes to the kernel, the first wait for reads fails, and the next one works again.
    if (fault_.waits > 0 && reads == fault_.reads) {
      --fault_.waits;
      if (fault_.afterSubmit) {
        // Leaves the requests in flight although the caller is told of a failure; their
        // completions may still arrive. The result of this submit is dropped, since the wait fails
        // either way.
        kernel_->Submit(ring);
      }
      // The error is the negative return value, as in liburing, and not errno.
      return -EIO;
    }
    return kernel_->SubmitAndWait(ring, reads);
  }

 private:
  std::shared_ptr<RingCalls> kernel_;
  WaitFault fault_;
};

}  // namespace

std::shared_ptr<Fs> NewRefusingFs(Refuse refuse) {
  return NewOsFs(std::make_shared<const RefusingPrimitives>(SystemPrimitives(), refuse));
}

std::shared_ptr<RingCalls> FailingWaits(WaitFault fault) {
  return std::make_shared<FailingRingCalls>(KernelRingCalls(), fault);
}

}  // namespace tarvex::filesystem::faults
