#pragma once

#include <cstdint>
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
// and not the end of the process. Call once at start-up.
void PrepareSignals();

// Lets SIGINT and SIGTERM first run the hook given to OnEnding, then end the
// process by that same signal (a signal ignored when the process started
// stays ignored). Only a run that may leave files for the hook to remove (a
// copy) calls it, once, before any other thread starts: the ending signals
// are blocked in every thread and taken by one thread of their own, which
// runs no signal handler and so may take locks. Other runs keep the default,
// which ends the process at once. On Windows, Ctrl-C, Ctrl-Break and closing
// the console run the hook likewise, in the thread the system starts for the
// event, before the system ends the process.
void TakeEndingSignals();

// What an ending signal runs before the process ends: the cleanup of the
// layer that keeps state on disk (the file system's temporary files). It may
// take locks and wait, and must be done when it returns; the process ends
// right after. Set at most once, by that layer.
void OnEnding(void (*run)());

// Ends the process at once with the status.
[[noreturn]] void Exit(int status);

}  // namespace tarvex::os
