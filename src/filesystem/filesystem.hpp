#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "filesystem/fs.hpp"

namespace tarvex::filesystem {

// Directory listing sorted by name in ascending byte order.
class Afs {
 public:
  explicit Afs(std::shared_ptr<Fs> fs) : fs_(std::move(fs)) {}
  [[nodiscard]] Result<std::vector<DirEntry>> ReadDir(const std::string& path) const;

 private:
  std::shared_ptr<Fs> fs_;
};

// The file access facade of one run; no state of its own.
class Filesystem {
 public:
  static std::shared_ptr<Filesystem> New(std::shared_ptr<Fs> fs);

  [[nodiscard]] Fs& GetFs() const { return *fs_; }
  [[nodiscard]] const Afs& GetAfs() const { return afs_; }
  // Copies source's bytes to a destination that must not exist yet.
  [[nodiscard]] Status Copy(const std::string& source, const std::string& destination) const;

 private:
  explicit Filesystem(std::shared_ptr<Fs> fs) : fs_(fs), afs_(std::move(fs)) {}
  std::shared_ptr<Fs> fs_;
  Afs afs_;
};

// Over the operating system's files.
inline std::shared_ptr<Filesystem> New() { return Filesystem::New(NewOsFs()); }

}  // namespace tarvex::filesystem
