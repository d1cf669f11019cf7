#pragma once

// The operating system's files with system features refused, and a queue
// whose waits fail: for the tests of the roads the file layer takes where a
// kernel or a file system refuses a call.

#include <memory>

#include "filesystem/fs.hpp"
#include "filesystem/queue.hpp"

namespace tarvex::filesystem::faults {

// System calls refused as a kernel or file system that lacks them refuses
// them; the others made as the system makes them.
struct Refuse {
  bool unnamed_files = false;     // Linux O_TMPFILE
  bool noreplace_rename = false;  // renameat2 with RENAME_NOREPLACE
  bool links = false;             // link and linkat, also of an unnamed file
  bool copy_range = false;        // copy_file_range
  bool truncate = false;          // ftruncate (a FUSE FAT mount refuses it)
};

// The operating system's files, the calls in refuse refused.
std::shared_ptr<Fs> NewRefusingFs(Refuse refuse);

// The first `waits` waits of a queue for the completions of its opens (or,
// with reads, of its head reads) fail as those of a failing kernel would,
// the requests queued before them handed to the kernel first when
// afterSubmit, else still queued.
struct WaitFault {
  unsigned waits = 0;
  bool afterSubmit = false;
  bool reads = false;
};

// The kernel's ring calls, the waits in fault failing. Give each queue its
// own: they count the waits.
std::shared_ptr<RingCalls> FailingWaits(WaitFault fault);

}  // namespace tarvex::filesystem::faults
