#include "support/program.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "os/os.hpp"
#include "support/spawn.hpp"
#include "support/tempdir.hpp"

namespace tarvex::testing {

namespace fs = std::filesystem;

std::string TestBinaryDir() {
  auto self = os::Executable();
  if (!self) {
    // gtest's main never hands the arguments to os::Args, from which the
    // portable POSIX form finds the program; the tests run on Linux, whose
    // kernel names the program too.
    std::error_code ec;
    const fs::path linked = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      return PathString(linked.parent_path());
    }
    ADD_FAILURE() << "cannot locate the test program: " << self.error().Message();
    return ".";
  }
  return PathString(U8Path(*self).parent_path());
}

std::string SiblingProgram(const std::string& name) {
  const fs::path dir = U8Path(TestBinaryDir());
  std::error_code ec;
  const fs::path exe = dir / U8Path(name + ".exe");
  if (fs::exists(exe, ec)) {
    return PathString(exe);
  }
  return PathString(dir / U8Path(name));
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options) {
  // Only a guard against a hung program; Wine's first start can be slow.
  const std::chrono::milliseconds timeout(300000);
  // Wine now and then loses a process while it starts: CreateProcess then
  // fails with "internal error" (seen on a loaded machine; a thousand starts
  // in a row here passed). A start that failed is tried twice more, which
  // repeats nothing since the program never ran; each retry is printed.
  auto outcome = Spawn(program, args, options, timeout);
  for (int attempt = 1; !outcome && attempt < 3; ++attempt) {
    std::fprintf(stderr, "note: cannot run %s (%s); trying again\n", program.c_str(),
                 outcome.error().c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    outcome = Spawn(program, args, options, timeout);
  }
  if (!outcome) {
    ADD_FAILURE() << "cannot run " << program << ": " << outcome.error();
    return ProgramResult{"", outcome.error(), -1};
  }
  if (outcome->timed_out) {
    ADD_FAILURE() << program << " did not finish in time";
  }
  return ProgramResult{std::move(outcome->out), std::move(outcome->err), outcome->status};
}

ProgramResult RunTarvex(const std::vector<std::string>& args, const RunOptions& options) {
  return RunProgram(SiblingProgram("tarvex"), args, options);
}

}  // namespace tarvex::testing
