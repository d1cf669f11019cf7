// The log streams' lock on its own: threads that write lines through one
// lock, each holding it for one write(2) of a 120-byte line to the null
// device, as a stream does for every file of a warm run. LockSpinning, which
// tries for a short while before sleeping, against a plain lock_guard.
// POSIX only.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "common/spin_lock.hpp"

namespace {

std::mutex lineLock;
const std::string kLine(119, 'x');

int nullDevice() {
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

void writeLine() {
  if (::write(nullDevice(), kLine.data(), kLine.size() + 1) < 0) {
    std::abort();
  }
}

void BM_PlainLock(benchmark::State& state) {
  for (auto _ : state) {
    std::lock_guard lock(lineLock);
    writeLine();
  }
}

void BM_SpinningLock(benchmark::State& state) {
  for (auto _ : state) {
    const auto lock = tarvex::LockSpinning(lineLock);
    writeLine();
  }
}

BENCHMARK(BM_PlainLock)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();
BENCHMARK(BM_SpinningLock)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
