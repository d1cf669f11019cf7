#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Temporary files of copies in the making, removed when an ending signal
// (SIGINT, SIGTERM; Windows: Ctrl-C, Ctrl-Break, closing the console) ends
// the process part way through a copy. The removal runs through the hook
// that the os layer offers (os::OnEnding), set on first use.
namespace tarvex::filesystem {

// TrackTemporary runs create (which makes the file at path and says whether
// it did) under the lock that the removal takes, so that no file made is
// ever missed, and keeps the path; it gives a token, 0 when create failed.
// UntrackTemporary runs done (which removes the file or gives it its final
// name) under that lock and forgets the file. Once an ending signal came,
// both wait for the process to end.
std::uint64_t TrackTemporary(const std::function<bool()>& create, std::string path);
void UntrackTemporary(std::uint64_t token, const std::function<void()>& done);

// A step that holds a tracked temporary file open (a copy filling it) calls
// HoldTemporary before it opens the file and LetGoTemporary once it has
// closed it, and meanwhile stops soon after Ending turns true. The removal
// waits until every such step has let go, since a file held open may not be
// removable (Windows). HoldTemporary is false, and the step must not start,
// once an ending signal came.
bool HoldTemporary();
void LetGoTemporary();
// Whether an ending signal came; safe to call at any time, from any thread.
bool Ending();

// Removes a temporary file, whatever its attributes; failures are ignored.
// One per platform.
void removeTemporaryFile(const std::string& path);

}  // namespace tarvex::filesystem
