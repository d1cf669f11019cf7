#pragma once

namespace tarvex::os::detail {

// Runs the hook given to OnEnding, if any; called by the thread that takes
// an ending signal or console event, before the process ends.
void RunEndingHook();

}  // namespace tarvex::os::detail
