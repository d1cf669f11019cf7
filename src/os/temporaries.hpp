#pragma once

namespace tarvex::os::detail {

// Makes Ending true, waits until no step holds a temporary file open, then
// takes the lock of the temporary files for good and removes them all; the
// process is to end right after.
void RemoveTemporariesAndHold();

}  // namespace tarvex::os::detail
