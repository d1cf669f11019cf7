#pragma once

namespace tarvex::os::detail {

// Takes the lock of the temporary files for good and removes them all; the
// process is to end right after.
void RemoveTemporariesAndHold();

}  // namespace tarvex::os::detail
