#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "filesystem/file.hpp"
#include "filesystem/queue.hpp"

namespace tarvex::filesystem {

struct FileInfo {
  bool is_dir = false;
  bool is_regular = false;
  std::int64_t size = 0;
};

struct DirEntry {
  std::string name;
  bool is_dir = false;  // as the listing reports it, links not followed
  // A plain file as the listing reports it: not a link, pipe, socket or
  // device. False when the listing does not tell.
  bool is_regular = false;
};

// "file already exists": the destination of a rename or a copy is taken.
// Compared by identity.
extern const Error ErrExist;

// "not a regular file": what was opened is a pipe, a socket, a device or a
// directory, as the open handle shows whatever the listing said. Compared by
// identity; callers pass over such a path without a line.
extern const Error ErrNotRegular;

// "file changed during copy": the source's size changed while it was copied,
// so the copy would not hold the file as it is. Nothing is published.
// Compared by identity.
extern const Error ErrChangedDuringCopy;

// A copy in the making. Its bytes are written where no name shows them; only
// Publish gives the file its final name, and never by replacing a file.
// Destroying it unpublished removes it, leaving nothing behind.
class NewFile {
 public:
  virtual ~NewFile() = default;
  // Copies every byte of the source, from its start, into the new file:
  // exactly the bytes it had when the copy started, or ErrChangedDuringCopy
  // when its size changed meanwhile.
  virtual Status Fill() = 0;
  // Puts the filled file's bytes on the disk, so that after a power cut its
  // final name holds either the whole copy or is not there. A file system
  // that cannot flush has nothing to wait for.
  virtual Status Flush() = 0;
  // Links the filled file under its final name: ErrExist when taken.
  virtual Status Publish() = 0;
};

// One file of OpenMany: opened as Open opens it, with its first bytes read
// as one ReadAt at offset 0 reads them.
struct Opening {
  std::string path;                    // in
  std::span<std::uint8_t> head;        // in: where the first bytes go
  Result<std::unique_ptr<File>> file;  // out: as Open gives it
  // Out, with a file: the bytes read into head, or the read's error;
  // nothing when no read was made (the reader of the file reads it then).
  std::optional<Result<std::size_t>> headLength;
};

// The file-system interface. Paths are UTF-8 texts.
class Fs {
 public:
  virtual ~Fs() = default;
  // Opens a regular file for reading: ErrNotRegular for anything else.
  virtual Result<std::unique_ptr<File>> Open(const std::string& path) = 0;
  // Opens every file and reads its head, through queue with fewer system
  // calls than one Open and one read each where the system allows; the same
  // outcome file by file either way. By default one file after the other,
  // the queue unused.
  virtual void OpenMany(std::span<Opening> openings, Queue& queue);
  // Status with links followed.
  virtual Result<FileInfo> Stat(const std::string& path) = 0;
  // Every entry but "." and "..", in no particular order.
  virtual Result<std::vector<DirEntry>> ReadDir(const std::string& path) = 0;
  // Renames without ever replacing an existing file: ErrExist when taken.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  // Whether two paths name the same file (same device and file identity).
  virtual Result<bool> SameFile(const std::string& a, const std::string& b) = 0;
  // Starts a copy of source to destination, in destination's folder: opens
  // source as Open does (its errors are Open's), then refuses a destination
  // that names anything already (ErrExist; a link counts, whether or not its
  // target exists), before any byte is copied; the publish step still decides, should the
  // name be taken meanwhile. The copy gets source's permission bits less
  // the file-creation mask (Windows: source's attributes), and holds source
  // open until it ends.
  virtual Result<std::unique_ptr<NewFile>> StartCopy(const std::string& source,
                                                     const std::string& destination);
};

// The operating system's files.
std::shared_ptr<Fs> NewOsFs();

}  // namespace tarvex::filesystem
