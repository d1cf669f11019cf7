// A stand-in for ffprobe, mediainfo and exiftool in the tests. Copied under
// any of those names, it cannot learn from its arguments what to do, so it
// reads its instructions from the file named by TARVEX_STUB_SCRIPT or else
// from "<own path without .exe>.stub". One instruction a line, name=value,
// the value with the escapes \n \r \t \\ and \xHH:
//
//   stdout=<text>        printed on standard output first
//   stderr=<text>        printed on standard error
//   stdout_bytes=<n>     then n more bytes 'o' on standard output
//   stderr_bytes=<n>     then n more bytes 'e' on standard error
//   echo_stdin=1         then copies standard input to standard output
//   print_env=<name>     then prints the variable's value and a line feed
//   print_cwd=1          then prints the working directory and a line feed
//   record=<path>        writes the arguments it got there, one a line
//   grandchild=<ms>      starts a child that keeps the output pipes open for ms
//   setsid_child=<ms>    POSIX: starts a child in a session of its own that
//                        keeps the output pipes open for ms
//   daemon=<ms>          POSIX: starts a daemon (a new session, forked twice,
//                        standard streams on the null device) living ms
//   group_child=<ms>     POSIX: starts a child in the tool's process group,
//                        standard streams on the null device, living ms
//   root=1               POSIX: first takes root's identity for good
//                        (setuid(0)), as a copy installed setuid root can, so
//                        that the children it starts are root's; exits 126
//                        when it cannot
//   pids=<path>          POSIX: where the ids of those children (and of the
//                        grandchild) are appended
//   wait_file=<path>     then waits until that file exists
//   stdout_flood=1       then writes 'o' on standard output without end
//   stderr_flood=1       then writes 'e' on standard error without end
//   flood_mib=<n>        a flood ends after n MiB, and the stub goes on
//   sleep_ms=<ms>        sleeps before it ends
//   exit=<n>             its exit status (0 when absent)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// windows.h first
#include <shellapi.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

const char* const kGrandchildFlag = "--tarvex-stub-grandchild";

#ifdef _WIN32
std::string narrow(const std::wstring& wide) {
  if (wide.empty()) {
    return {};
  }
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) {
    return {};
  }
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::vector<std::string> arguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i) {
    result.push_back(narrow(wide[i]));
  }
  LocalFree(wide);
  return result;
}

std::string ownPath(const std::vector<std::string>&) {
  std::wstring buffer(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return narrow(buffer);
}

std::string getenvUtf8(const char* name) {
  std::wstring wname = widen(name);
  DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (size == 0) {
    return {};
  }
  std::wstring value(size, L'\0');
  DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), size);
  value.resize(n);
  return narrow(value);
}

std::string currentDir() {
  std::wstring buffer(32768, L'\0');
  DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  buffer.resize(n);
  return narrow(buffer);
}

void startGrandchild(const std::string& self, long ms, const std::string&) {
  std::wstring command =
      L"\"" + widen(self) + L"\" " + widen(kGrandchildFlag) + L" " + std::to_wstring(ms);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  HANDLE process = GetCurrentProcess();
  HANDLE handles[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                       GetStdHandle(STD_ERROR_HANDLE)};
  HANDLE copies[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < 3; ++i) {
    DuplicateHandle(process, handles[i], process, &copies[i], 0, TRUE, DUPLICATE_SAME_ACCESS);
  }
  startup.hStdInput = copies[0];
  startup.hStdOutput = copies[1];
  startup.hStdError = copies[2];
  PROCESS_INFORMATION info{};
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &info)) {
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  for (HANDLE copy : copies) {
    if (copy != nullptr) {
      CloseHandle(copy);
    }
  }
}

void binaryStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}
#else
std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::string ownPath(const std::vector<std::string>& args) {
  if (!args.empty() && args[0].find('/') != std::string::npos) {
    return args[0];
  }
  std::string buffer(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return buffer;
}

std::string getenvUtf8(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string currentDir() {
  std::string buffer(4096, '\0');
  if (getcwd(buffer.data(), buffer.size()) == nullptr) {
    return {};
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

void binaryStreams() {}

// Noted by the parent, so that the id is on record before the tool goes on.
void notePid(const std::string& pids, pid_t pid) {
  if (pids.empty() || pid <= 0) {
    return;
  }
  std::ofstream out(pids, std::ios::app);
  out << pid << '\n';
}

void startGrandchild(const std::string&, long ms, const std::string& pids) {
  pid_t child = fork();
  if (child == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    _exit(0);
  }
  notePid(pids, child);
}

void startSessionChild(long ms, const std::string& pids) {
  pid_t child = fork();
  if (child == 0) {
    setsid();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    _exit(0);
  }
  notePid(pids, child);
}

void startGroupChild(long ms, const std::string& pids) {
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    _exit(0);
  }
  notePid(pids, child);
}

void startDaemon(long ms, const std::string& pids) {
  pid_t child = fork();
  if (child == 0) {
    setsid();
    pid_t daemon = fork();
    if (daemon == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      _exit(0);
    }
    notePid(pids, daemon);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}
#endif

std::filesystem::path fsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string unescape(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char next = value[++i];
    switch (next) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x':
        if (i + 2 < value.size()) {
          out += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
          i += 2;
        }
        break;
      default:
        out += next;
    }
  }
  return out;
}

std::string scriptPath(const std::vector<std::string>& args) {
  std::string named = getenvUtf8("TARVEX_STUB_SCRIPT");
  if (!named.empty()) {
    return named;
  }
  std::string self = ownPath(args);
  if (self.size() > 4) {
    std::string tail = self.substr(self.size() - 4);
    for (char& c : tail) {
      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (tail == ".exe") {
      self.resize(self.size() - 4);
    }
  }
  return self + ".stub";
}

std::map<std::string, std::string> readScript(const std::string& path) {
  std::map<std::string, std::string> script;
  std::ifstream in(fsPath(path), std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tarvex_stubtool: no instructions at %s\n", path.c_str());
    std::exit(97);
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    auto eq = line.find('=');
    if (eq == std::string::npos) {
      continue;
    }
    script[line.substr(0, eq)] = unescape(line.substr(eq + 1));
  }
  return script;
}

long number(const std::map<std::string, std::string>& script, const std::string& key) {
  auto it = script.find(key);
  return it == script.end() ? 0 : std::stol(it->second);
}

void put(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  binaryStreams();
  std::vector<std::string> args = arguments(argc, argv);
  if (args.size() == 3 && args[1] == kGrandchildFlag) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(args[2])));
    return 0;
  }
  auto script = readScript(scriptPath(args));

#ifndef _WIN32
  if (number(script, "root") != 0 && setuid(0) != 0) {
    return 126;
  }
#endif
  if (auto it = script.find("record"); it != script.end()) {
    std::ofstream record(fsPath(it->second), std::ios::binary | std::ios::trunc);
    for (std::size_t i = 1; i < args.size(); ++i) {
      record << args[i] << '\n';
    }
  }
  if (long ms = number(script, "grandchild"); ms > 0) {
    startGrandchild(ownPath(args), ms, script["pids"]);
  }
#ifndef _WIN32
  if (long ms = number(script, "setsid_child"); ms > 0) {
    startSessionChild(ms, script["pids"]);
  }
  if (long ms = number(script, "daemon"); ms > 0) {
    startDaemon(ms, script["pids"]);
  }
  if (long ms = number(script, "group_child"); ms > 0) {
    startGroupChild(ms, script["pids"]);
  }
#endif
  if (auto it = script.find("wait_file"); it != script.end()) {
    std::error_code ec;
    while (!std::filesystem::exists(fsPath(it->second), ec)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  put(stdout, script["stdout"]);
  put(stderr, script["stderr"]);
  if (long n = number(script, "stdout_bytes"); n > 0) {
    put(stdout, std::string(static_cast<std::size_t>(n), 'o'));
  }
  if (long n = number(script, "stderr_bytes"); n > 0) {
    put(stderr, std::string(static_cast<std::size_t>(n), 'e'));
  }
  for (const char* stream : {"stdout_flood", "stderr_flood"}) {
    if (number(script, stream) != 0) {
      std::FILE* target = stream[3] == 'o' ? stdout : stderr;
      const std::string chunk(64 * 1024, stream[3] == 'o' ? 'o' : 'e');
      const long chunks = number(script, "flood_mib") * 16;
      long written = 0;
      while (std::fwrite(chunk.data(), 1, chunk.size(), target) == chunk.size() &&
             (chunks == 0 || ++written < chunks)) {
      }
      if (chunks == 0 || written < chunks) {
        return 1;
      }
    }
  }
  if (number(script, "echo_stdin") != 0) {
    std::ostringstream all;
    all << std::cin.rdbuf();
    put(stdout, all.str());
  }
  if (auto it = script.find("print_env"); it != script.end()) {
    put(stdout, getenvUtf8(it->second.c_str()) + "\n");
  }
  if (number(script, "print_cwd") != 0) {
    put(stdout, currentDir() + "\n");
  }
  if (long ms = number(script, "sleep_ms"); ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  return static_cast<int>(number(script, "exit"));
}
