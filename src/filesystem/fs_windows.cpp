#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "filesystem/copystep_windows.hpp"
#include "filesystem/errors.hpp"
#include "filesystem/fs.hpp"
#include "filesystem/held_source.hpp"
#include "filesystem/path.hpp"
#include "filesystem/temporaries.hpp"
#include "filesystem/temporary_names.hpp"
#include "filesystem/wide_windows.hpp"

namespace tarvex::filesystem {

namespace {

using detail::Narrow;
using detail::WidePath;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class WinFile final : public File {
 public:
  WinFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~WinFile() override { CloseHandle(handle_); }
  WinFile(const WinFile&) = delete;
  WinFile& operator=(const WinFile&) = delete;

  Result<std::size_t> ReadAt(std::int64_t offset, std::span<std::uint8_t> buffer) override {
    DWORD want = buffer.size() > 0x40000000U ? 0x40000000U : static_cast<DWORD>(buffer.size());
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD got = 0;
    if (!ReadFile(handle_, buffer.data(), want, &got, &at)) {
      DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) {
        return std::size_t{0};
      }
      return std::unexpected(SystemError("read", path_, err));
    }
    return static_cast<std::size_t>(got);
  }

  [[nodiscard]] const std::string& Path() const { return path_; }
  [[nodiscard]] HANDLE Handle() const { return handle_; }

 private:
  HANDLE handle_;
  std::string path_;
};

bool isNotFound(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME;
}

// Identity of the file a path names, the path itself when it is a link.
struct Identity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
};

// Removes a file the copy left, read-only or not.
void removeFile(const std::string& path) {
  const std::wstring w = WidePath(path);
  SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(w.c_str());
}

// The bytes a copy moves at a time; between two chunks it looks whether an
// ending event came.
constexpr DWORD kCopyChunk = 1U << 20;

std::int64_t sizeOf(const BY_HANDLE_FILE_INFORMATION& data) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                   data.nFileSizeLow);
}

// Reads on from the handle's position; 0 bytes at the end. False with the
// error code. (Reads and writes at the handle's position: under Wine a read
// or write at a given offset took three times as long.)
bool readOn(HANDLE h, std::uint8_t* buffer, DWORD want, DWORD& got, DWORD& err) {
  got = 0;
  if (ReadFile(h, buffer, want, &got, nullptr)) {
    return true;
  }
  err = GetLastError();
  return err == ERROR_HANDLE_EOF;
}

bool writeOn(HANDLE h, const std::uint8_t* data, DWORD length) {
  while (length > 0) {
    DWORD done = 0;
    if (!WriteFile(h, data, length, &done, nullptr) || done == 0) {
      return false;
    }
    data += done;
    length -= done;
  }
  return true;
}

bool moveTo(HANDLE h, std::int64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  return SetFilePointerEx(h, to, nullptr, FILE_BEGIN) != 0;
}

bool allZero(const std::uint8_t* data, DWORD length) {
  return std::all_of(data, data + length, [](std::uint8_t b) { return b == 0; });
}

// A copy written from the source's open handle, chunk by chunk, into a
// temporary name beside the destination, and published by a rename that
// never replaces. It holds exactly the bytes read from the source: a source
// whose size changed meanwhile fails the copy. On every failure the
// temporary name is removed; an ending event (Ctrl-C, Ctrl-Break, closing
// the console) stops the copy at the next chunk, and the removal of the
// temporary files waits until the copy has closed its file.
class WinNewFile final : public NewFile {
 public:
  WinNewFile(HANDLE source, std::string sourcePath, std::string destination, std::string temp,
             std::uint64_t token, CopyStep step, CopyFlushed flushed)
      : source_(source),
        sourcePath_(std::move(sourcePath)),
        dest_(std::move(destination)),
        temp_(std::move(temp)),
        token_(token),
        step_(std::move(step)),
        flushed_(std::move(flushed)) {}
  ~WinNewFile() override {
    closeOut();
    if (!published_) {
      const std::string temp = temp_;
      UntrackTemporary(token_, [&temp] { removeFile(temp); });
    }
  }
  WinNewFile(const WinNewFile&) = delete;
  WinNewFile& operator=(const WinNewFile&) = delete;

  // The temporary file stays open (and held) from here until Flush.
  Status Fill() override {
    closeOut();
    if (!HoldTemporary()) {
      return std::unexpected(copyError(ERROR_OPERATION_ABORTED));
    }
    out_ = CreateFileW(WidePath(temp_).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out_ == INVALID_HANDLE_VALUE) {
      const DWORD err = GetLastError();
      LetGoTemporary();
      return std::unexpected(copyError(err));
    }
    Status status = copyInto(out_);
    if (!status) {
      closeOut();
    }
    return status;
  }

  Status Flush() override {
    if (out_ == INVALID_HANDLE_VALUE) {
      return std::unexpected(copyError(ERROR_INVALID_HANDLE));
    }
    Status status;
    if (!FlushFileBuffers(out_)) {
      const DWORD err = GetLastError();
      // A file system that cannot flush: nothing to wait for.
      if (err != ERROR_INVALID_FUNCTION && err != ERROR_NOT_SUPPORTED) {
        status = std::unexpected(copyError(err));
      }
    }
    closeOut();
    if (status && flushed_) {
      flushed_(temp_);
    }
    return status;
  }

  Status Publish() override {
    closeOut();  // a copy published unflushed
    Status status;
    UntrackTemporary(token_, [&] {
      // Without MOVEFILE_REPLACE_EXISTING a taken name is refused;
      // MOVEFILE_WRITE_THROUGH asks the system to write the rename through
      // before the call returns.
      if (MoveFileExW(WidePath(temp_).c_str(), WidePath(dest_).c_str(), MOVEFILE_WRITE_THROUGH)) {
        return;
      }
      const DWORD err = GetLastError();
      removeFile(temp_);
      if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) {
        status = std::unexpected(ErrExist);
      } else {
        // Named after the new path, as the POSIX copy does: the temporary
        // name is the program's own business.
        status = std::unexpected(SystemError("open", dest_, err));
      }
    });
    published_ = true;  // renamed, or removed just now
    return status;
  }

 private:
  // Closes the temporary file if Fill left it open, and lets it go.
  void closeOut() {
    if (out_ != INVALID_HANDLE_VALUE) {
      CloseHandle(out_);
      out_ = INVALID_HANDLE_VALUE;
      LetGoTemporary();
    }
  }

  [[nodiscard]] Error copyError(DWORD err) const {
    return SystemError("copy", sourcePath_ + " " + dest_, err);
  }

  Status copyInto(HANDLE out) {
    BY_HANDLE_FILE_INFORMATION before{};
    if (!GetFileInformationByHandle(source_, &before)) {
      return std::unexpected(copyError(GetLastError()));
    }
    const std::int64_t size = sizeOf(before);
    // A sparse source gives a sparse copy: its chunks of zeros are skipped,
    // and stay holes where the file system keeps them.
    bool skipZeros = false;
    if ((before.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0) {
      DWORD ignored = 0;
      skipZeros = DeviceIoControl(out, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    }
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(
        std::min<std::int64_t>(std::max<std::int64_t>(size, 1), kCopyChunk)));
    // From the start, whatever was read of the source before.
    if (!moveTo(source_, 0)) {
      return std::unexpected(copyError(GetLastError()));
    }
    std::int64_t copied = 0;
    DWORD err = 0;
    while (copied < size) {
      if (Ending()) {
        return std::unexpected(copyError(ERROR_OPERATION_ABORTED));
      }
      const auto want =
          static_cast<DWORD>(std::min<std::int64_t>(size - copied, std::ssize(buffer)));
      DWORD got = 0;
      if (!readOn(source_, buffer.data(), want, got, err)) {
        return std::unexpected(copyError(err));
      }
      if (got == 0) {
        return std::unexpected(ErrChangedDuringCopy);  // it shrank
      }
      const bool written = skipZeros && allZero(buffer.data(), got)
                               ? moveTo(out, copied + got)
                               : writeOn(out, buffer.data(), got);
      if (!written) {
        return std::unexpected(copyError(GetLastError()));
      }
      copied += got;
      if (step_) {
        step_(copied);
      }
    }
    if (skipZeros && !SetEndOfFile(out)) {
      return std::unexpected(copyError(GetLastError()));
    }
    // Grown: a byte past the size it had, or another size now.
    std::uint8_t past = 0;
    DWORD got = 0;
    if (!readOn(source_, &past, 1, got, err)) {
      return std::unexpected(copyError(err));
    }
    BY_HANDLE_FILE_INFORMATION after{};
    if (!GetFileInformationByHandle(source_, &after)) {
      return std::unexpected(copyError(GetLastError()));
    }
    if (got != 0 || sizeOf(after) != size) {
      return std::unexpected(ErrChangedDuringCopy);
    }
    // Only the bytes are copied: the copy keeps the times and attributes of
    // the new file it is.
    return {};
  }

  HANDLE source_;
  std::string sourcePath_;
  std::string dest_;
  std::string temp_;
  std::uint64_t token_;
  CopyStep step_;
  CopyFlushed flushed_;
  HANDLE out_ = INVALID_HANDLE_VALUE;
  bool published_ = false;
};

class WinFs final : public Fs {
 public:
  WinFs(CopyStep step, CopyFlushed flushed)
      : step_(std::move(step)), flushed_(std::move(flushed)) {}

  Result<std::unique_ptr<File>> Open(const std::string& path) override { return openRegular(path); }

  // Only a file on a disk is handed out, for reading.
  static Result<std::unique_ptr<WinFile>> openRegular(const std::string& path) {
    // Not inherited by child processes.
    HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      if (err == ERROR_PIPE_BUSY) {
        return std::unexpected(ErrNotRegular);
      }
      // A folder cannot be opened as a file.
      const DWORD found = GetFileAttributesW(WidePath(path).c_str());
      if (err == ERROR_ACCESS_DENIED && found != INVALID_FILE_ATTRIBUTES &&
          (found & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::unexpected(ErrNotRegular);
      }
      return std::unexpected(SystemError("open", path, err));
    }
    // Only a file on a disk, as the handle shows, is handed out: never a
    // pipe, a console or another device, whatever the listing said.
    BY_HANDLE_FILE_INFORMATION data{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      CloseHandle(h);
      return std::unexpected(ErrNotRegular);
    }
    return std::make_unique<WinFile>(h, path);
  }

  Result<FileInfo> Stat(const std::string& path) override {
    // Opening the path follows links to their target.
    HANDLE h = CreateFileW(WidePath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      if (err != ERROR_SHARING_VIOLATION) {
        return std::unexpected(SystemError("stat", path, err));
      }
      // A file held open exclusively: its attributes still tell.
      WIN32_FILE_ATTRIBUTE_DATA data{};
      if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) {
        return std::unexpected(SystemError("stat", path, GetLastError()));
      }
      const bool dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      return FileInfo{
          dir, !dir,
          static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                    data.nFileSizeLow)};
    }
    FileInfo info;
    DWORD type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION data{};
    if (type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &data)) {
      info.is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      info.is_regular = !info.is_dir;
      info.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                            data.nFileSizeLow);
    }
    CloseHandle(h);
    return info;
  }

  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override {
    std::wstring pattern = WidePath(path);
    if (!pattern.empty() && pattern.back() != L'\\') {
      pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
    std::vector<DirEntry> entries;
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      if (err == ERROR_FILE_NOT_FOUND) {
        return entries;  // an empty directory (a drive root has no "." entry)
      }
      return std::unexpected(SystemError("open", path, err));
    }
    do {
      std::wstring_view name(data.cFileName);
      if (name == L"." || name == L"..") {
        continue;
      }
      // A link to a directory is a link, not a directory.
      const bool dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                       (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
      const bool regular =
          (data.dwFileAttributes &
           (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
      entries.push_back(DirEntry{Narrow(name), dir, regular});
    } while (FindNextFileW(h, &data));
    DWORD err = GetLastError();
    FindClose(h);
    if (err != ERROR_NO_MORE_FILES) {
      return std::unexpected(SystemError("readdir", path, err));
    }
    return entries;
  }

  Status Rename(const std::string& from, const std::string& to) override {
    if (auto name = path::CheckNewName(to, path::kWindows); !name) {
      return name;
    }
    // Without MOVEFILE_REPLACE_EXISTING a taken name is refused; a new name
    // that differs only in letter case renames the file itself.
    if (!MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), 0)) {
      DWORD err = GetLastError();
      if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) {
        return std::unexpected(ErrExist);
      }
      return std::unexpected(SystemError("rename", from + " " + to, err));
    }
    if (onlyCaseDiffers(from, to)) {
      return settleCase(from, to);
    }
    return {};
  }

  Result<std::unique_ptr<NewFile>> StartCopy(const std::string& source,
                                             const std::string& destination) override {
    auto in = openRegular(source);
    if (!in) {
      return std::unexpected(in.error());
    }
    // Anything under the name, a link included (not followed), takes it; a
    // failure to look leaves the decision to the publish step.
    if (auto taken = identityOf(destination); taken && *taken) {
      return std::unexpected(ErrExist);
    }
    // A placeholder under the temporary name, made exclusively, that Fill
    // then writes.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string temp = TemporaryPathBeside(destination);
      DWORD err = 0;
      const std::uint64_t token = TrackTemporary(
          [&] {
            HANDLE h = CreateFileW(WidePath(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
              err = GetLastError();
              return false;
            }
            CloseHandle(h);
            return true;
          },
          temp);
      if (token != 0) {
        auto copy = std::make_unique<WinNewFile>((*in)->Handle(), (*in)->Path(), destination,
                                                 std::move(temp), token, step_, flushed_);
        return std::unique_ptr<NewFile>(
            std::make_unique<HeldSourceCopy>(std::move(*in), std::move(copy)));
      }
      if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
        return std::unexpected(SystemError("open", destination, err));
      }
    }
    return std::unexpected(SystemError("open", destination, ERROR_FILE_EXISTS));
  }

  Result<bool> SameFile(const std::string& a, const std::string& b) override {
    auto ia = identityOf(a);
    if (!ia) {
      return std::unexpected(ia.error());
    }
    auto ib = identityOf(b);
    if (!ib) {
      return std::unexpected(ib.error());
    }
    if (!*ia || !*ib) {
      return false;
    }
    return (*ia)->volume == (*ib)->volume && (*ia)->high == (*ib)->high && (*ia)->low == (*ib)->low;
  }

 private:
  static bool onlyCaseDiffers(const std::string& a, const std::string& b) {
    const std::wstring wa = WidePath(a);
    const std::wstring wb = WidePath(b);
    return wa != wb && CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                                            static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
  }

  // After a rename to another letter case, the folder must list the new
  // name. Some systems (Wine over a file system that tells case apart)
  // report such a rename done and keep the old name: there the file goes
  // through a temporary name, and back should the new name be taken.
  static Status settleCase(const std::string& from, const std::string& to) {
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileExW(WidePath(to).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
      return {};
    }
    FindClose(h);
    const std::wstring want = detail::Widen(path::Base(to, path::kWindows));
    if (want == data.cFileName) {
      return {};
    }
    const std::string temp = TemporaryPathBeside(to);
    if (!MoveFileExW(WidePath(to).c_str(), WidePath(temp).c_str(), 0)) {
      return std::unexpected(SystemError("rename", from + " " + to, GetLastError()));
    }
    if (!MoveFileExW(WidePath(temp).c_str(), WidePath(to).c_str(), 0)) {
      const DWORD err = GetLastError();
      MoveFileExW(WidePath(temp).c_str(), WidePath(from).c_str(), 0);
      if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) {
        return std::unexpected(ErrExist);
      }
      return std::unexpected(SystemError("rename", from + " " + to, err));
    }
    return {};
  }

  // The identity, or nothing when no file has that path.
  static Result<std::optional<Identity>> identityOf(const std::string& path) {
    HANDLE h = CreateFileW(WidePath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      if (isNotFound(err)) {
        return std::optional<Identity>{};
      }
      return std::unexpected(SystemError("stat", path, err));
    }
    BY_HANDLE_FILE_INFORMATION data{};
    BOOL ok = GetFileInformationByHandle(h, &data);
    DWORD err = GetLastError();
    CloseHandle(h);
    if (!ok) {
      return std::unexpected(SystemError("stat", path, err));
    }
    return std::optional<Identity>(
        Identity{data.dwVolumeSerialNumber, data.nFileIndexHigh, data.nFileIndexLow});
  }

  CopyStep step_;
  CopyFlushed flushed_;
};

}  // namespace

std::shared_ptr<Fs> NewOsFs() { return std::make_shared<WinFs>(nullptr, nullptr); }

std::shared_ptr<Fs> NewOsFs(CopyStep step) {
  return std::make_shared<WinFs>(std::move(step), nullptr);
}

std::shared_ptr<Fs> NewOsFs(CopyStep step, CopyFlushed flushed) {
  return std::make_shared<WinFs>(std::move(step), std::move(flushed));
}

}  // namespace tarvex::filesystem
