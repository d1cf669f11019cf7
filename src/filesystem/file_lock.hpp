#pragma once

// A lock on a whole file that belongs to the open file, not to the process:
// other descriptors of the same file, opened and closed by any part of the
// process, leave it alone, and it goes when the last descriptor of that open
// file is closed. file_lock_linux.cpp takes Linux's open-file-description
// record locks (F_OFD_SETLK), which other record locks on the file also
// respect; file_lock_posix.cpp takes flock locks (macOS, the BSDs, and Linux
// built with TARVEX_PORTABLE_POSIX).

namespace tarvex::filesystem::file_lock {

// Takes the exclusive lock on fd without waiting: 0, or -1 with errno set
// (HeldElsewhere tells whether another open file holds it).
int TryLock(int fd);

// Lets go of the lock on fd.
void Unlock(int fd);

// Whether errno err of TryLock says another open file holds the lock.
bool HeldElsewhere(int err);

}  // namespace tarvex::filesystem::file_lock
