#pragma once

#include <string>

#include "common/exec/exec.hpp"

namespace tarvex::exec::detail {

// The failure text of a finished program ("exit status N", "signal: killed"),
// empty when it ended with status 0.
std::string ExitFailure(const Outcome& outcome);

}  // namespace tarvex::exec::detail
