#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace tarvex::os {

// The process's arguments as UTF-8 texts, the program's path first. On
// Windows they come from the system's UTF-16 command line.
std::vector<std::string> Args(int argc, char** argv);

// Makes the standard streams carry bytes unchanged (no text-mode translation
// on Windows).
void PrepareStdio();

// The full path of the running executable, as the operating system reports it.
Result<std::string> Executable();

// Makes SIGPIPE ignored, so that a closed output stream is a failed write
// and not the end of the process, and lets SIGINT and SIGTERM first remove
// the temporary files registered below, then end the process by that same
// signal (a signal ignored when the process started stays ignored). Call
// once at start-up, before any other thread starts: the ending signals are
// blocked in every thread and taken by one thread of their own, which runs
// no signal handler and so may take locks. On Windows, Ctrl-C, Ctrl-Break
// and closing the console remove the temporary files likewise, once the
// copies that hold them open have stopped (see HoldTemporary).
void PrepareSignals();

// Temporary files that an ending signal removes. TrackTemporary runs create
// (which makes the file and says whether it did) under the lock that the
// removal takes, so that no file made is ever missed, and keeps remove; it
// gives a token, 0 when create failed. UntrackTemporary runs done (which
// removes the file or gives it its final name) under that lock and forgets
// the file. Once an ending signal came, both wait for the process to end.
std::uint64_t TrackTemporary(const std::function<bool()>& create, std::function<void()> remove);
void UntrackTemporary(std::uint64_t token, const std::function<void()>& done);

// A step that holds a tracked temporary file open (a copy filling it) calls
// HoldTemporary before it opens the file and LetGoTemporary once it has
// closed it, and meanwhile stops soon after Ending turns true. The removal
// of an ending signal waits until every such step has let go, since a file
// held open may not be removable (Windows). HoldTemporary is false, and the
// step must not start, once an ending signal came.
bool HoldTemporary();
void LetGoTemporary();
// Whether an ending signal came; safe to call at any time, from any thread.
bool Ending();

// Ends the process at once with the status.
[[noreturn]] void Exit(int status);

}  // namespace tarvex::os
