#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "filesystem/file.hpp"

namespace tarvex::filesystem {

// Open flags of OpenFile.
enum OpenFlag : unsigned {
  ReadOnly = 0,
  WriteOnly = 1U << 0,
  ReadWrite = 1U << 1,
  Create = 1U << 2,
  Exclusive = 1U << 3,  // with Create: fail when the path exists
  Truncate = 1U << 4,
};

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

// "file already exists": the destination of a rename or an exclusive create
// is taken. Compared by identity.
extern const Error ErrExist;

// The file-system interface. Paths are UTF-8 texts.
class Fs {
 public:
  virtual ~Fs() = default;
  virtual Result<std::unique_ptr<File>> Open(const std::string& path) = 0;
  virtual Result<std::unique_ptr<File>> OpenFile(const std::string& path, unsigned flags,
                                                 unsigned perm) = 0;
  // Status with links followed.
  virtual Result<FileInfo> Stat(const std::string& path) = 0;
  // Every entry but "." and "..", in no particular order.
  virtual Result<std::vector<DirEntry>> ReadDir(const std::string& path) = 0;
  // Renames without ever replacing an existing file: ErrExist when taken.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  // Whether two paths name the same file (same device and file identity).
  virtual Result<bool> SameFile(const std::string& a, const std::string& b) = 0;
};

// The operating system's files.
std::shared_ptr<Fs> NewOsFs();

}  // namespace tarvex::filesystem
