#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cwctype>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/exec/exec.hpp"
#include "common/exec/exit_text.hpp"
#include "common/syserror.hpp"
#include "common/text/wide.hpp"

namespace tarvex::exec {

namespace {

using Clock = std::chrono::steady_clock;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(other.Release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.Release();
    }
    return *this;
  }
  ~Handle() { Close(); }
  [[nodiscard]] HANDLE Get() const { return handle_; }
  [[nodiscard]] bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE* Out() {
    Close();
    return &handle_;
  }
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void Close() {
    if (Valid()) {
      CloseHandle(handle_);
    }
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

std::optional<std::wstring> getenvWide(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    return std::nullopt;
  }
  std::wstring value(size, L'\0');
  DWORD n = GetEnvironmentVariableW(name, value.data(), size);
  if (n >= size) {
    return std::nullopt;
  }
  value.resize(n);
  return value;
}

bool isAbsolute(std::wstring_view path) {
  auto sep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (path.size() >= 3 && std::iswalpha(path[0]) != 0 && path[1] == L':' && sep(path[2])) {
    return true;
  }
  return path.size() >= 2 && sep(path[0]) && sep(path[1]);
}

// One argument as the C runtime splits a command line: quoted when it is
// empty or holds a blank, tab or quote; backslashes are doubled only where a
// quote follows them, and a quote is escaped with one.
void appendArgument(std::wstring& line, const std::wstring& arg) {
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
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += c;
    backslashes = 0;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring commandLine(const std::wstring& program, const std::vector<std::string>& args) {
  std::wstring line;
  // The program's name is split without escapes: up to the next quote.
  line += L'"';
  line += program;
  line += L'"';
  for (const auto& arg : args) {
    line += L' ';
    appendArgument(line, text::Widen(arg));
  }
  return line;
}

// Reads one pipe to its end in a thread of its own; the state outlives the
// call in case the thread has to be left behind.
struct Reader {
  Handle pipe;
  std::string data;
  std::optional<std::size_t> limit;  // bytes kept; the rest is dropped
  std::uint64_t total = 0;           // bytes read
  bool done = false;
  std::mutex mutex;
  std::condition_variable changed;
};

DWORD WINAPI readLoop(void* parameter) {
  std::unique_ptr<std::shared_ptr<Reader>> holder(static_cast<std::shared_ptr<Reader>*>(parameter));
  Reader& reader = **holder;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(reader.pipe.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n,
                  nullptr)) {
      break;  // ERROR_BROKEN_PIPE: every writer has gone
    }
    std::lock_guard lock(reader.mutex);
    reader.total += n;
    std::size_t room =
        reader.limit ? *reader.limit - std::min(*reader.limit, reader.data.size()) : n;
    reader.data.append(buffer.data(), std::min<std::size_t>(n, room));
  }
  std::lock_guard lock(reader.mutex);
  reader.done = true;
  reader.changed.notify_all();
  return 0;
}

template <typename State>
HANDLE startThread(LPTHREAD_START_ROUTINE routine, const std::shared_ptr<State>& state) {
  auto* parameter = new std::shared_ptr<State>(state);
  HANDLE thread = CreateThread(nullptr, 0, routine, parameter, 0, nullptr);
  if (thread == nullptr) {
    delete parameter;
  }
  return thread;
}

DWORD millisecondsUntil(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) {
    return INFINITE;
  }
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, 0x7fffffff));
}

// Waits until the reader is done, at most until the deadline.
bool waitReader(Reader& reader, const std::optional<Clock::time_point>& deadline) {
  std::unique_lock lock(reader.mutex);
  if (!deadline) {
    reader.changed.wait(lock, [&] { return reader.done; });
    return true;
  }
  return reader.changed.wait_until(lock, *deadline, [&] { return reader.done; });
}

// Only one program is being set up at a time, so that the inheritable ends of
// one program's pipes never leak into another started at the same moment.
std::mutex& spawnMutex() {
  static std::mutex mutex;
  return mutex;
}

struct Pipe {
  Handle read;
  Handle write;
};

// A pipe the program writes to; only its end is inherited.
bool makePipe(Pipe& pipe) {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(pipe.read.Out(), pipe.write.Out(), &attributes, 0)) {
    return false;
  }
  return SetHandleInformation(pipe.read.Get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

std::wstring lowerCase(std::wstring_view text) {
  std::wstring lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return lower;
}

bool endsWith(std::wstring_view text, std::wstring_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Whether the system starts the file as a program of its own. CreateProcessW
// hands a .bat or .cmd file to cmd.exe, which reads the whole command line
// (and with it a video's name) as shell text; those are never run.
bool startsWithoutShell(std::wstring_view path) {
  std::wstring lower = lowerCase(path);
  return endsWith(lower, L".exe") || endsWith(lower, L".com");
}

// Names exactly the handles a program may inherit (the attribute list that
// CreateProcessW takes); without it, every inheritable handle goes.
class InheritList {
 public:
  explicit InheritList(STARTUPINFOEXW& startup) {
    handles_[0] = startup.StartupInfo.hStdInput;
    handles_[1] = startup.StartupInfo.hStdOutput;
    handles_[2] = startup.StartupInfo.hStdError;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    made_ = size != 0 && InitializeProcThreadAttributeList(list, 1, 0, &size) != 0;
    if (made_ && UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_,
                                           sizeof(handles_), nullptr, nullptr) != 0) {
      startup.lpAttributeList = list;
    }
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  ~InheritList() {
    if (made_) {
      DeleteProcThreadAttributeList(
          reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()));
    }
  }

 private:
  HANDLE handles_[3];
  std::vector<std::byte> storage_;
  bool made_ = false;
};

// A program started, suspended, with this process's ends of its pipes.
struct Started {
  Handle process;
  Handle thread;
  Handle out_read;
  Handle err_read;
};

// Step 1: the null device for input and the pipes, then the program,
// suspended until it has joined its job. Gives the system's reason on failure.
Result<Started> startProgram(const Request& request, const std::wstring& program) {
  std::wstring line = commandLine(program, request.args);
  // Locked first, so that the program's ends of the pipes close (at the
  // return) before another program can be started.
  std::lock_guard lock(spawnMutex());
  Pipe out, err;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &attributes, OPEN_EXISTING, 0, nullptr));
  // Standard error that none of is kept goes to the null device.
  Handle null_err;
  if (request.max_err == std::optional<std::size_t>(0)) {
    *null_err.Out() = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &attributes, OPEN_EXISTING, 0, nullptr);
  }
  if (!null_input.Valid() ||
      (request.max_err == std::optional<std::size_t>(0) && !null_err.Valid())) {
    return Fail(SystemMessage(GetLastError()));
  }
  if (!makePipe(out) || !makePipe(err)) {
    return Fail(SystemMessage(GetLastError()));
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_input.Get();
  startup.StartupInfo.hStdOutput = out.write.Get();
  startup.StartupInfo.hStdError = null_err.Valid() ? null_err.Get() : err.write.Get();
  const InheritList inherited(startup);
  const DWORD flags = CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                      &startup.StartupInfo, &info)) {
    return Fail(SystemMessage(GetLastError()));
  }
  // The program holds its own copies of the other ends now; they close here.
  Started started;
  *started.process.Out() = info.hProcess;
  *started.thread.Out() = info.hThread;
  *started.out_read.Out() = out.read.Release();
  *started.err_read.Out() = err.read.Release();
  return started;
}

// Step 2: the whole tree goes at the deadline: children started by the
// program join its job, and the job dies with its last handle too. An
// invalid handle where the program cannot join one.
Handle joinJob(const Handle& process) {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.Valid()) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    if (!AssignProcessToJobObject(job.Get(), process.Get())) {
      job.Close();
    }
  }
  return job;
}

void killTree(const Handle& job, const Handle& process) {
  if (job.Valid()) {
    TerminateJobObject(job.Get(), 1);
  }
  TerminateProcess(process.Get(), 1);
}

// The threads that read the program's output.
struct Pumps {
  std::shared_ptr<Reader> out = std::make_shared<Reader>();
  std::shared_ptr<Reader> err = std::make_shared<Reader>();
  Handle threads[2];  // out, err
};

// Step 3. False when a reader thread cannot start.
bool startPumps(Started& started, const Request& request, Pumps& pumps) {
  *pumps.out->pipe.Out() = started.out_read.Release();
  *pumps.err->pipe.Out() = started.err_read.Release();
  pumps.out->limit = request.max_out;
  pumps.err->limit = request.max_err;
  *pumps.threads[0].Out() = startThread(readLoop, pumps.out);
  *pumps.threads[1].Out() = startThread(readLoop, pumps.err);
  return pumps.threads[0].Valid() && pumps.threads[1].Valid();
}

// Step 4: waits for the program and for its output to end, killing its tree
// at the deadline. True when the deadline passed.
bool waitForEnd(const Handle& process, const Handle& job, Pumps& pumps,
                const std::optional<Clock::time_point>& deadline) {
  bool timed_out = false;
  if (WaitForSingleObject(process.Get(), millisecondsUntil(deadline)) != WAIT_OBJECT_0) {
    killTree(job, process);
    timed_out = true;
    WaitForSingleObject(process.Get(), INFINITE);
  }
  // A child of the program may still hold the pipes open.
  if (!waitReader(*pumps.out, deadline) || !waitReader(*pumps.err, deadline)) {
    killTree(job, process);
    timed_out = true;
    auto grace = std::optional<Clock::time_point>(Clock::now() + std::chrono::seconds(2));
    if (!waitReader(*pumps.out, grace) || !waitReader(*pumps.err, grace)) {
      // Something outside the job holds a pipe: stop reading it.
      for (int i = 0; i < 2; ++i) {
        CancelSynchronousIo(pumps.threads[i].Get());
      }
      CancelIoEx(pumps.out->pipe.Get(), nullptr);
      CancelIoEx(pumps.err->pipe.Get(), nullptr);
      grace = Clock::now() + std::chrono::seconds(2);
      waitReader(*pumps.out, grace);
      waitReader(*pumps.err, grace);
    }
  }
  return timed_out;
}

// What a reader kept and counted, taken under its lock (a reader left behind
// may still run).
void takeOutput(Reader& reader, std::string& data, std::uint64_t& total) {
  std::lock_guard lock(reader.mutex);
  data = std::move(reader.data);
  total = reader.total;
}

}  // namespace

namespace detail {

std::string ExitFailure(const Outcome& outcome) {
  if (outcome.exit_code != 0) {
    return "exit status " + std::to_string(static_cast<std::uint32_t>(outcome.exit_code));
  }
  return {};
}

}  // namespace detail

Result<Outcome> Run(const Request& request) {
  const std::wstring program = text::Widen(request.program);
  auto startError = [&](const std::string& reason) {
    return Fail("fork/exec " + request.program + ": " + reason);
  };
  if (!isAbsolute(program)) {
    return startError("program path is not absolute");
  }
  if (!startsWithoutShell(program)) {
    return startError("not an .exe or .com program");
  }
  std::optional<Clock::time_point> deadline;
  if (request.timeout) {
    deadline = Clock::now() + *request.timeout;
  }
  Result<Started> started = startProgram(request, program);
  if (!started) {
    return startError(started.error().Message());
  }
  const Handle job = joinJob(started->process);
  ResumeThread(started->thread.Get());
  started->thread.Close();
  Pumps pumps;
  if (!startPumps(*started, request, pumps)) {
    const DWORD error = GetLastError();
    killTree(job, started->process);
    return startError(SystemMessage(error));
  }
  Outcome outcome;
  outcome.timed_out = waitForEnd(started->process, job, pumps, deadline);
  DWORD code = 0;
  GetExitCodeProcess(started->process.Get(), &code);
  outcome.exit_code = static_cast<int>(code);
  takeOutput(*pumps.out, outcome.out, outcome.out_total);
  takeOutput(*pumps.err, outcome.err, outcome.err_total);
  return outcome;
}

namespace {

// The entries of a search-path text split at ";", a quoted part kept whole
// and its quotes removed.
std::vector<std::wstring> splitList(std::wstring_view list) {
  std::vector<std::wstring> entries;
  std::wstring current;
  bool quoted = false;
  for (wchar_t c : list) {
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L';' && !quoted) {
      entries.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  entries.push_back(std::move(current));
  return entries;
}

bool isFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool hasExtension(std::wstring_view name) {
  auto at = name.find_last_of(L":\\/.");
  return at != std::wstring_view::npos && name[at] == L'.';
}

}  // namespace

Result<std::string> LookPath(const std::string& name) {
  auto notFound = [&] {
    return Fail("exec: \"" + name + "\": executable file not found in %PATH%");
  };
  std::wstring wide = text::Widen(name);
  if (wide.empty() || wide.find_first_of(L"\\/:") != std::wstring::npos) {
    return notFound();
  }
  std::vector<std::wstring> extensions;
  std::wstring pathext = getenvWide(L"PATHEXT").value_or(L"");
  if (pathext.empty()) {
    pathext = L".COM;.EXE;.BAT;.CMD";
  }
  for (auto& extension : splitList(pathext)) {
    if (extension.empty()) {
      continue;
    }
    if (extension[0] != L'.') {
      extension.insert(extension.begin(), L'.');
    }
    extension = lowerCase(extension);
    // Only programs the system starts without a shell count: .exe and .com.
    if (startsWithoutShell(extension)) {
      extensions.push_back(std::move(extension));
    }
  }

  auto path = getenvWide(L"PATH");
  if (!path) {
    return notFound();
  }
  for (std::wstring dir : splitList(*path)) {
    if (!isAbsolute(dir)) {
      continue;
    }
    if (dir.back() != L'\\' && dir.back() != L'/') {
      dir += L'\\';
    }
    std::wstring candidate = dir + wide;
    if (hasExtension(wide) && startsWithoutShell(wide) && isFile(candidate)) {
      return text::Narrow(candidate);
    }
    for (const auto& extension : extensions) {
      if (isFile(candidate + extension)) {
        return text::Narrow(candidate + extension);
      }
    }
  }
  return notFound();
}

}  // namespace tarvex::exec
