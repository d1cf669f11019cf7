#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace tarvex::exec {

// "context deadline exceeded": the program ran past its deadline.
extern const Error ErrDeadlineExceeded;

// Designated initializers may name only the fields they need:
// Run({.program = path, .args = {"-v"}}).
struct Request {
  std::string program{};  // absolute path
  std::vector<std::string> args{};
  // Standard input: the null device when absent. On POSIX the caller must
  // ignore SIGPIPE (tarvex does, at start): a program that ends without
  // reading all of it makes the write fail with EPIPE, and the rest is dropped.
  std::optional<std::string> input{};
  // Killed with its whole process tree when still running at the deadline.
  std::optional<std::chrono::milliseconds> timeout{};
  // Environment entries to set (name, value) on top of the inherited ones;
  // an entry with an empty value removes the variable.
  std::vector<std::pair<std::string, std::string>> env{};
  // Working directory; the caller's when empty.
  std::string dir{};
  // At most this many bytes of standard output and of standard error are
  // kept, the first ones; the rest is read and dropped, so that a program
  // printing without end costs no memory. Everything is kept when absent.
  std::optional<std::size_t> max_out{};
  std::optional<std::size_t> max_err{};
};

struct Outcome {
  std::string out;  // standard output, byte for byte (up to max_out)
  std::string err;  // standard error, byte for byte (up to max_err)
  // How many bytes the program wrote to each stream, kept or not.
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
// same time and waits for it. An error only when it cannot be started
// ("fork/exec <program>: <reason>"); when that is for want of file
// descriptors (handles) the error wraps ErrNoDescriptors, and the same run
// may succeed once some are free. What the program leaves running is killed
// by the time Run returns: on Linux and Windows its whole tree (children,
// daemons, also in sessions of their own); on other POSIX systems, and in the
// portable POSIX build, its process group, which a descendant that starts a
// session or group of its own leaves. The program must be an absolute path,
// on Windows of an .exe or .com file (the system would hand a batch file to
// cmd.exe).
Result<Outcome> Run(const Request& request);

// The absolute path of a program on the executable search path; relative
// entries of the path never count. On Windows the extensions of PATHEXT are
// tried in order, but only .exe and .com: a batch file never counts. Error
// when absent.
Result<std::string> LookPath(const std::string& name);

// The most file descriptors of this process that one Run holds at once on
// POSIX (Windows handles count against no limit of the program's): both ends
// of the pipes for standard input (only with input), output and error until
// the keeper has them (4 without input), and the channel to the keeper, two
// ends while a new keeper starts, one while it serves or waits for a run;
// afterwards this process's ends of the pipes alone. A keeper waiting for a
// run keeps its one descriptor, so callers that bound the descriptors of a
// run count this much for every tool run that can be under way at once, and
// that covers the keepers too (never more than runs at once).
inline constexpr std::size_t kDescriptorsPerRun = 8;

// POSIX: ends the keepers that wait for a run (each is a child process and
// holds one descriptor of this one); the next run starts a new one. For a
// caller that counts its descriptors or children (the tests). Nothing on
// Windows, which starts programs without a keeper.
void EndIdleKeepers();

// The most of a tool's standard output that ExecTimeout keeps.
inline constexpr std::size_t MaxToolOutput = std::size_t{1} << 20;

// Runs program (an absolute path; a bare name is looked up with LookPath)
// with a deadline and gives its standard output, its first MaxToolOutput
// bytes; "context deadline exceeded", "exit status N" or the start error.
// Standard error is read and dropped.
Result<std::string> ExecTimeout(int seconds, const std::string& program,
                                const std::vector<std::string>& arguments);

}  // namespace tarvex::exec
