#include <windows.h>

#include <climits>
#include <mutex>
#include <string>

#include "common/syserror.hpp"
#include "console/ansi.hpp"
#include "console/console.hpp"

namespace tarvex::console {

namespace {

// UTF-8 to UTF-16; a byte that is not valid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view bytes) {
  std::wstring wide;
  while (!bytes.empty()) {
    // Convert in pieces whose length fits an int; a piece may end inside a
    // character only when the text is longer than that, which lines never are.
    const std::size_t take = bytes.size() < (1u << 20) ? bytes.size() : (1u << 20);
    const int inLength = static_cast<int>(take);
    const int size = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), inLength, nullptr, 0);
    if (size <= 0) {
      break;
    }
    const std::size_t offset = wide.size();
    wide.resize(offset + static_cast<std::size_t>(size));
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), inLength, wide.data() + offset, size);
    bytes.remove_prefix(take);
  }
  return wide;
}

// Writes UTF-16 text to a console in pieces small enough for every console
// host, never splitting a surrogate pair.
void writeConsole(HANDLE handle, std::wstring_view text) {
  constexpr std::size_t kPiece = 8192;
  while (!text.empty()) {
    std::size_t take = text.size() < kPiece ? text.size() : kPiece;
    if (take < text.size() && text[take - 1] >= 0xD800 && text[take - 1] <= 0xDBFF) {
      --take;
    }
    DWORD written = 0;
    if (!WriteConsoleW(handle, text.data(), static_cast<DWORD>(take), &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written < take ? written : take);
  }
}

// Passes bytes unchanged to a handle that is not a console (a file or a pipe).
class handleWriter : public Writer {
 public:
  handleWriter(HANDLE handle, std::string name) : handle_(handle), name_(std::move(name)) {}

  Status Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const DWORD take = bytes.size() < (1u << 30) ? static_cast<DWORD>(bytes.size()) : (1u << 30);
      DWORD written = 0;
      if (!WriteFile(handle_, bytes.data(), take, &written, nullptr)) {
        return Fail("write " + name_ + ": " + SystemMessage(GetLastError()));
      }
      if (written == 0) {
        return Fail("write " + name_ + ": no bytes written");
      }
      bytes.remove_prefix(written);
    }
    return {};
  }

 private:
  HANDLE handle_;
  std::string name_;
};

// A console that renders escape sequences itself: the text goes through
// unchanged, as UTF-16 so that every character shows whatever the console's
// code page.
class vtConsoleWriter : public Writer {
 public:
  explicit vtConsoleWriter(HANDLE handle) : handle_(handle) {}

  Status Write(std::string_view bytes) override {
    const std::wstring wide = widen(bytes);
    std::lock_guard lock(mu_);
    writeConsole(handle_, wide);
    return {};
  }

 private:
  HANDLE handle_;
  std::mutex mu_;
};

// A console without virtual-terminal processing: colour sequences become
// console text attributes, other sequences are dropped, and text runs are
// written as UTF-16. A failed console write is not reported: the line counts
// as written.
class translatingWriter : public Writer {
 public:
  translatingWriter(HANDLE handle, WORD initial)
      : handle_(handle), initial_(initial), current_(initial) {}

  Status Write(std::string_view bytes) override {
    const std::vector<Segment> segments = SplitAnsi(bytes);
    std::lock_guard lock(mu_);
    for (const Segment& segment : segments) {
      switch (segment.kind) {
        case Segment::Kind::Text:
          writeConsole(handle_, widen(segment.text));
          break;
        case Segment::Kind::Colour: {
          std::uint16_t attributes = current_;
          if (segment.params.empty()) {
            attributes = ApplySgr(attributes, initial_, 0);
          }
          for (const int code : segment.params) {
            attributes = ApplySgr(attributes, initial_, code);
          }
          current_ = attributes;
          SetConsoleTextAttribute(handle_, current_);
          break;
        }
        case Segment::Kind::Control:
          break;
      }
    }
    return {};
  }

 private:
  HANDLE handle_;
  WORD initial_;
  WORD current_;
  std::mutex mu_;
};

std::shared_ptr<Writer> newWriter(DWORD which, const char* name) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
    return std::make_shared<handleWriter>(handle, name);
  }
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
    return std::make_shared<vtConsoleWriter>(handle);
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  WORD initial = kForegroundRed | kForegroundGreen | kForegroundBlue;
  if (GetConsoleScreenBufferInfo(handle, &info)) {
    initial = info.wAttributes;
  }
  return std::make_shared<translatingWriter>(handle, initial);
}

}  // namespace

std::shared_ptr<Writer> NewStdout() { return newWriter(STD_OUTPUT_HANDLE, "stdout"); }

std::shared_ptr<Writer> NewStderr() { return newWriter(STD_ERROR_HANDLE, "stderr"); }

std::shared_ptr<Writer> NewDirectStderr() {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    return std::make_shared<vtConsoleWriter>(handle);
  }
  return std::make_shared<handleWriter>(handle, "stderr");
}

}  // namespace tarvex::console
