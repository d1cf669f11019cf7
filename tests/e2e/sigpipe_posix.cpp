// SIGPIPE ignored in the test program, as tarvex makes it at start: the
// runner that starts tarvex with an input (tests/support/program.cpp) may
// write to a tarvex that has already ended without reading it, and that write
// must fail with EPIPE rather than end the test program.
#include <signal.h>

#include <gtest/gtest.h>

namespace {

class IgnoreSigpipe : public ::testing::Environment {
 public:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
};

[[maybe_unused]] ::testing::Environment* const kIgnoreSigpipe =
    ::testing::AddGlobalTestEnvironment(new IgnoreSigpipe);

}  // namespace
