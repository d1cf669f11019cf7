/*
 * Runs a tool to its end under a deadline and reduces the outcome to its standard output or one
 * error. A bare name is resolved first, and a failed lookup returns before anything is started.
 */
#include <string>
#include <utility>

#include "common/exec/exec.hpp"
#include "common/exec/exit_text.hpp"

namespace tarvex::exec {

const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

namespace {

// A slash, backslash or colon marks a path, which goes to Run unchanged.
bool isBareName(const std::string& program) {
  return !program.empty() && program.find_first_of("/\\:") == std::string::npos;
}

}  // namespace

Result<std::string> ExecTimeout(std::chrono::milliseconds deadline, const std::string& program,
                                const std::vector<std::string>& arguments) {
  Request request;
  request.program = program;
  if (isBareName(program)) {
    auto found = LookPath(program);
    if (!found) {
      return std::unexpected(found.error());
    }
    request.program = std::move(*found);
  }
  request.args = arguments;
  request.timeout = deadline;
  request.max_out = MaxToolOutput;
  request.max_err = 0;

  auto outcome = Run(request);
  if (!outcome) {
    return std::unexpected(outcome.error());
  }
  // Checked before the exit status, because a run killed at the deadline would otherwise be
  // reported as an ordinary failure.
  if (outcome->timed_out) {
    return Fail(ErrDeadlineExceeded);
  }
  if (std::string failure = detail::ExitFailure(*outcome); !failure.empty()) {
    return Fail(std::move(failure));
  }
  return std::move(outcome->out);
}

}  // namespace tarvex::exec
