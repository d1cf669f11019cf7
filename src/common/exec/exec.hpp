#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace tarvex::exec {

// "context deadline exceeded": the program ran past its deadline.
extern const Error ErrDeadlineExceeded;

// Designated initializers may name only the fields they need:
// Run({.program = path, .args = {"-v"}}). The program's standard input is
// the null device; it inherits this process's environment and working
// directory.
struct Request {
  std::string program{};  // absolute path
  std::vector<std::string> args{};
  // Killed with its whole process tree when still running at the deadline.
  std::optional<std::chrono::milliseconds> timeout{};
  // At most this many bytes of standard output and of standard error are
  // kept, the first ones; the rest is read and dropped, so that a program
  // printing without end costs no memory. Everything is kept when absent.
  // With max_err 0 standard error is the null device.
  std::optional<std::size_t> max_out{};
  std::optional<std::size_t> max_err{};
};

struct Outcome {
  std::string out;  // standard output, byte for byte (up to max_out)
  std::string err;  // standard error, byte for byte (up to max_err)
  // How many bytes the program wrote to each stream, kept or not (none for
  // standard error on the null device).
  std::uint64_t out_total = 0;
  std::uint64_t err_total = 0;
  // The exit status. On POSIX a program ended by a signal gets 128 + the
  // signal's number here and the number in `signal`. On Windows the 32-bit
  // exit code as a signed number.
  int exit_code = 0;
  int signal = 0;          // POSIX: the signal that ended the program, else 0
  bool timed_out = false;  // killed at the deadline (with its process tree)
};

// Starts the program without a shell, collects both output streams at the
// same time and waits for it. An error when it cannot be started
// ("fork/exec <program>: <reason>"); when that is for want of file
// descriptors (handles) the error wraps ErrNoDescriptors, for want of
// processes (POSIX: EAGAIN) ErrNoProcesses, and the same run may succeed
// once some are free. POSIX: an error too when the process
// between this one and the program is killed before the program's end is
// known ("run <program>: its keeper process was killed (signal: killed)").
// What the program leaves running is killed by the time Run returns: on
// Linux and Windows its whole tree (children, daemons, also in sessions of
// their own); on other POSIX systems, and in the portable POSIX build, its
// process group, which a descendant that starts a session or group of its
// own leaves. A run takes at most kMargin past its deadline, whatever the
// program leaves behind. The program must be an absolute path, on Windows of
// an .exe or .com file (the system would hand a batch file to cmd.exe).
Result<Outcome> Run(const Request& request);

// The absolute path of a program on the executable search path; relative
// entries of the path never count. On Windows the extensions of PATHEXT are
// tried in order, but only .exe and .com: a batch file never counts. Error
// when absent.
Result<std::string> LookPath(const std::string& name);

// The most file descriptors of this process that one Run holds at once on
// POSIX (Windows handles count against no limit of the program's): both ends
// of the pipes for standard output and error until the keeper is forked, then
// one end of each. What the keeper tells goes through shared memory and
// signals, so nothing more is needed, and the runner picks no descriptor
// numbers of its own. A run with max_err 0, as every run of ExecTimeout,
// needs no pipe for standard error: kDescriptorsPerToolRun.
inline constexpr std::size_t kDescriptorsPerRun = 4;
inline constexpr std::size_t kDescriptorsPerToolRun = 2;

// How long a run may go on past its deadline while what the program left is
// killed and reaped; past it the run ends all the same.
inline constexpr std::chrono::milliseconds kMargin{1500};

// The most of a tool's standard output that ExecTimeout keeps.
inline constexpr std::size_t MaxToolOutput = std::size_t{1} << 20;

// Runs program (an absolute path; a bare name is looked up with LookPath)
// with a deadline and gives its standard output, its first MaxToolOutput
// bytes; "context deadline exceeded", "exit status N" or the start error.
// Standard error is read and dropped.
Result<std::string> ExecTimeout(std::chrono::milliseconds deadline, const std::string& program,
                                const std::vector<std::string>& arguments);
inline Result<std::string> ExecTimeout(int seconds, const std::string& program,
                                       const std::vector<std::string>& arguments) {
  return ExecTimeout(std::chrono::seconds(seconds), program, arguments);
}

namespace detail {

// What the tests may change of a run.
struct RunOptions {
  // Linux: the keeper finds the processes it adopted by reading every
  // process's parent in /proc, as where the kernel keeps no children lists.
  bool scan_proc = false;
  std::chrono::milliseconds margin = kMargin;
};

Result<Outcome> Run(const Request& request, const RunOptions& options);

}  // namespace detail

}  // namespace tarvex::exec
