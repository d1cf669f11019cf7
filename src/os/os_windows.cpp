// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <vector>

#include "common/syserror.hpp"
#include "common/text/wide.hpp"
#include "os/ending.hpp"
#include "os/os.hpp"

namespace tarvex::os {

namespace {

std::string lastError(const char* what) {
  return std::string(what) + ": " + SystemMessage(::GetLastError());
}

}  // namespace

std::vector<std::string> Args(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
      args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    return args;
  }
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    args.push_back(text::Narrow(wide[i]));
  }
  ::LocalFree(wide);
  return args;
}

void PrepareStdio() {
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Input byte for byte too: in text mode the runtime drops every carriage
  // return before a line feed and ends the input at a Ctrl-Z.
  _setmode(_fileno(stdin), _O_BINARY);
  // The console's code page is left as the user set it: everything that
  // reaches a console is written as UTF-16 with WriteConsoleW.
}

namespace {

// Runs in a thread of its own that the system starts for the event; the
// hook (the file system's removal of its temporary files) may wait there
// until the copies that hold them open have stopped.
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      detail::RunEndingHook();
      return FALSE;  // the next handler, the system's, ends the process
    default:
      return FALSE;
  }
}

}  // namespace

void PrepareSignals() {}

void TakeEndingSignals() { ::SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

Result<std::string> Executable() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      return Fail(lastError("GetModuleFileNameW"));
    }
    if (n < buffer.size() && ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      return text::Narrow(std::wstring_view(buffer.data(), n));
    }
    if (buffer.size() >= 32768 * 2) {
      return Fail("GetModuleFileNameW: path too long");
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tarvex::os
