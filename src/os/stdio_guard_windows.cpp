#include <windows.h>

#include <initializer_list>

#include "os/stdio_guard.hpp"

namespace tarvex::os {

// A standard handle that is absent (NULL) or INVALID_HANDLE_VALUE can never
// be the handle of a file opened later, and a write to it fails with "the
// handle is invalid". The danger is a handle value that names nothing open
// (a parent that passed a handle it did not let the process inherit, or
// closed): the next file the program opens may get that very value, and log
// lines would go into it. Such a value is replaced by NULL, which fails a
// read or write with the same error and can never be reused. The C runtime
// checks its own descriptors 0 to 2 the same way at start-up.
void GuardStandardStreams() {
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
      continue;
    }
    // GetFileType, as the C runtime asks it; a console handle is a
    // character device, a pipe or file its own type.
    SetLastError(ERROR_SUCCESS);
    if (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() == ERROR_INVALID_HANDLE) {
      SetStdHandle(which, nullptr);
    }
  }
}

}  // namespace tarvex::os
