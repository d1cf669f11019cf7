/*
 * Starts a program with CreateProcessW and talks to it over three pipes. Spawn turns the arguments
 * into one quoted command line and the environment into one sorted block, then starts the child
 * with its pipe ends as standard handles. One thread writes the input and two read the outputs
 * while the calling thread waits for the process, so no full pipe can hold up the others. The
 * threads are joined before the result is returned, since they use its local variables.
 */
#include <windows.h>

#include <algorithm>
#include <thread>

#include "common/text/wide.hpp"
#include "support/spawn.hpp"

namespace tarvex::testing {

namespace {

// Closes a handle when it goes.
struct Owned {
  HANDLE handle = nullptr;
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { Close(); }
  void Close() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
    handle = nullptr;
  }
};

// Must be called before another system call can replace the error code. When the system has no
// text for the code, the number still shows.
std::string lastError() {
  const DWORD code = GetLastError();
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text, nullptr);
  return std::string(text) + " (" + std::to_string(code) + ")";
}

// One argument as the C runtime splits a command line.
void appendArgument(std::wstring& line, const std::wstring& arg) {
  // Plain words go in unquoted. An empty argument needs the quotes, or it would vanish from the
  // command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special to the C runtime just before a quote. There they are doubled and one
    // more escapes the quote: one backslash and a quote become three backslashes and a quote.
    // Before another character they stay as they are.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    line += c;
    backslashes = 0;
  }
  // These stand before the closing quote, so they are doubled too; otherwise an argument ending in
  // a backslash would escape that quote and run into the next argument.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Ignores case, as Windows does for variable names: Path and PATH are the same variable.
bool sameName(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// This process's environment with the changes of options, as the sorted
// block CreateProcessW takes.
std::wstring environmentBlock(const RunOptions& options) {
  std::vector<std::wstring> entries;
  if (wchar_t* strings = GetEnvironmentStringsW(); strings != nullptr) {
    for (const wchar_t* p = strings; *p != L'\0';) {
      std::wstring entry(p);
      p += entry.size() + 1;
      // Entries such as "=C:=C:\dir" have a name that starts with "=".
      const std::size_t eq = entry.find(L'=', 1);
      // The name is a view into entry, so it has to be used before entry is moved away.
      const std::wstring_view name(entry.data(), eq == std::wstring::npos ? entry.size() : eq);
      if (std::none_of(options.env.begin(), options.env.end(), [&](const auto& change) {
            return sameName(name, text::Widen(change.first));
          })) {
        entries.push_back(std::move(entry));
      }
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : options.env) {
    if (!value.empty()) {
      entries.push_back(text::Widen(name) + L"=" + text::Widen(value));
    }
  }
  // The order ignores case as well, as Windows expects of the block.
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    // Each entry ends with a null, and one more null after the last ends the block.
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// A pipe whose `child` end (0 read, 1 write) is inherited.
bool makePipe(Owned (&ends)[2], int child) {
  // CreatePipe makes both ends inheritable here, and the next call takes that back for this
  // process's end. A child that inherited the write end of its own input would never see that
  // input end.
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreatePipe(&ends[0].handle, &ends[1].handle, &attributes, 0) != 0 &&
         SetHandleInformation(ends[1 - child].handle, HANDLE_FLAG_INHERIT, 0) != 0;
}

void readAll(HANDLE pipe, std::string& sink) {
  char buffer[16384];
  DWORD n = 0;
  // Ends when ReadFile fails, which it does once the write ends are closed and the pipe is
  // drained.
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    sink.append(buffer, n);
  }
}

}  // namespace

std::expected<Spawned, std::string> Spawn(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const RunOptions& options,
                                          std::chrono::milliseconds timeout) {
  const std::wstring wide = text::Widen(program);
  // The program's path is quoted without escaping, since a Windows path cannot hold a quote.
  std::wstring line = L"\"" + wide + L"\"";
  for (const std::string& arg : args) {
    line += L' ';
    appendArgument(line, text::Widen(arg));
  }
  std::wstring block = environmentBlock(options);
  const std::wstring dir = text::Widen(options.cwd);
  Owned in[2], out[2], err[2];
  if (!makePipe(in, 0) || !makePipe(out, 1) || !makePipe(err, 1)) {
    return std::unexpected(lastError());
  }
  STARTUPINFOW startup{};
  // The handles below count just with STARTF_USESTDHANDLES set, and reach the child because
  // CreateProcessW is told to inherit handles.
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in[0].handle;
  startup.hStdOutput = out[1].handle;
  startup.hStdError = err[1].handle;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, hence the modifiable buffer. A null directory
  // makes the child start in this process's own.
  if (!CreateProcessW(wide.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                      block.data(), dir.empty() ? nullptr : dir.c_str(), &startup, &info)) {
    return std::unexpected(lastError());
  }
  Owned process, thread;
  process.handle = info.hProcess;
  thread.handle = info.hThread;
  // The child has its own copies. Left open here, the write ends would keep both readers waiting
  // after the child had gone.
  in[0].Close();
  out[1].Close();
  err[1].Close();
  Spawned spawned;
  const std::string input = options.input.value_or("");
  std::thread writer([&] {
    DWORD n = 0;
    // Sends at most 65536 bytes a time and moves on by what was taken: 100000 bytes go as 65536
    // and then 34464 if each write is taken whole. Empty input skips the loop, and closing the
    // pipe tells the child that there is none.
    for (std::size_t at = 0; at < input.size(); at += n) {
      if (!WriteFile(in[1].handle, input.data() + at,
                     static_cast<DWORD>(std::min<std::size_t>(input.size() - at, 65536)), &n,
                     nullptr)) {
        // A failed write, as when the child has closed its input, ends the feeding but not the
        // run.
        break;
      }
    }
    in[1].Close();
  });
  std::thread out_reader([&] { readAll(out[0].handle, spawned.out); });
  std::thread err_reader([&] { readAll(err[0].handle, spawned.err); });
  if (WaitForSingleObject(process.handle, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    spawned.timed_out = true;
    TerminateProcess(process.handle, 1);
    // Termination is not immediate; without this wait the exit code read below might not be final.
    WaitForSingleObject(process.handle, INFINITE);
  }
  writer.join();
  out_reader.join();
  err_reader.join();
  DWORD code = 0;
  GetExitCodeProcess(process.handle, &code);
  // Codes above the range of int turn negative: an access violation, 0xC0000005, reads as
  // -1073741819.
  spawned.status = static_cast<int>(code);
  return spawned;
}

}  // namespace tarvex::testing
