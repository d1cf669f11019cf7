// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <vector>

#include "os/os.hpp"
#include "os/syserror.hpp"
#include "os/utf.hpp"

namespace tarvex::os {

namespace {

std::string lastError(const char* what) {
  return std::string(what) + ": " + SystemMessage(::GetLastError());
}

void writeAll(DWORD which, std::string_view bytes) {
  HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || bytes.empty()) {
    return;
  }
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode) != 0) {
    // A console shows UTF-16 whatever its code page.
    std::wstring wide = Widen(bytes);
    std::wstring_view rest(wide);
    while (!rest.empty()) {
      DWORD written = 0;
      const auto chunk = static_cast<DWORD>(rest.size() > 8192 ? 8192 : rest.size());
      if (::WriteConsoleW(handle, rest.data(), chunk, &written, nullptr) == 0 || written == 0) {
        return;
      }
      rest.remove_prefix(written);
    }
    return;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(bytes.size() > (1u << 30) ? (1u << 30) : bytes.size());
    if (::WriteFile(handle, bytes.data(), chunk, &written, nullptr) == 0 || written == 0) {
      return;  // write failures are ignored
    }
    bytes.remove_prefix(written);
  }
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
    args.push_back(Narrow(wide[i]));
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
  ::SetConsoleOutputCP(CP_UTF8);
}

Result<std::string> Executable() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      return Fail(lastError("GetModuleFileNameW"));
    }
    if (n < buffer.size() && ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      return Narrow(std::wstring_view(buffer.data(), n));
    }
    if (buffer.size() >= 32768 * 2) {
      return Fail("GetModuleFileNameW: path too long");
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> Getenv(const std::string& name) {
  const std::wstring wideName = Widen(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wideName.c_str(), buffer.data(),
                                              static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
      }
      return std::string();
    }
    if (n < buffer.size()) {
      return Narrow(std::wstring_view(buffer.data(), n));
    }
    buffer.resize(n + 1);  // n is the size needed, terminator included
  }
}

void WriteStdout(std::string_view bytes) { writeAll(STD_OUTPUT_HANDLE, bytes); }

void WriteStderr(std::string_view bytes) { writeAll(STD_ERROR_HANDLE, bytes); }

}  // namespace tarvex::os
