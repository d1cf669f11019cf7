#pragma once

namespace tarvex::os {

// Puts a stand-in in the place of every standard stream (input, output,
// error) that the process was started without, so that no file the program
// opens later can take that place: log lines would go into it, or input be
// read from it. The stand-in fails as the missing stream did: a write to the
// output or error stream and a read of the input fail with the same error
// as before. Call first thing at start-up, before any file is opened and
// before any other thread starts.
void GuardStandardStreams();

}  // namespace tarvex::os
