#pragma once

// The keepers of this process (keeper.hpp), shared by every thread: a run
// takes one that waits, or forks a new one when none does, and gives it back
// once the run is over, so there are never more keepers than runs at once.
// Each holds one descriptor of this process, its channel. POSIX only.

#include <sys/types.h>

#include <expected>

#include "common/fd.hpp"

namespace tarvex::exec::keepers {

struct Keeper {
  pid_t pid = -1;
  Fd channel;
};

// A waiting keeper, or a new one; the errno when none can be made.
std::expected<Keeper, int> Take();

// A keeper whose run is over, ready for the next.
void GiveBack(Keeper keeper);

// Ends a keeper: closing its channel makes it clean up and exit; it is
// reaped before this returns.
void Retire(Keeper& keeper);

// Ends every waiting keeper (see exec::EndIdleKeepers).
void RetireWaiting();

}  // namespace tarvex::exec::keepers
