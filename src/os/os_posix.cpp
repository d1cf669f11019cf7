#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "os/ending.hpp"
#include "os/executable.hpp"
#include "os/os.hpp"

namespace tarvex::os {

namespace detail {

std::string& ProgramArgument() {
  static std::string argument;
  return argument;
}

}  // namespace detail

std::vector<std::string> Args(int argc, char** argv) {
  if (argc > 0 && argv[0] != nullptr) {
    detail::ProgramArgument() = argv[0];
  }
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) {
    args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  return args;
}

void PrepareStdio() {}

void PrepareSignals() { ::signal(SIGPIPE, SIG_IGN); }

void TakeEndingSignals() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaddset(&ending, sig);
    }
  }
  // Blocked here, they stay blocked in every thread started later; only the
  // thread below takes them, outside any signal handler.
  if (::pthread_sigmask(SIG_BLOCK, &ending, nullptr) != 0) {
    return;
  }
  std::thread([ending] {
    int sig = 0;
    while (::sigwait(&ending, &sig) != 0) {
    }
    detail::RunEndingHook();
    // End by the same signal, so that the parent sees what ended the run.
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
  }).detach();
}

}  // namespace tarvex::os
