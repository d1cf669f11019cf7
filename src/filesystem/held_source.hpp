#pragma once

// Shared inside the file layer (fs_posix.cpp, fs_windows.cpp): a copy that
// keeps its source open.

#include <memory>

#include "filesystem/file.hpp"
#include "filesystem/fs.hpp"

namespace tarvex::filesystem {

// A copy in the making together with the source it reads, which stays open
// until the copy ends: the copy goes first, then the source closes.
class HeldSourceCopy final : public NewFile {
 public:
  HeldSourceCopy(std::unique_ptr<File> source, std::unique_ptr<NewFile> copy)
      : source_(std::move(source)), copy_(std::move(copy)) {}
  Status Fill() override { return copy_->Fill(); }
  Status Flush() override { return copy_->Flush(); }
  Status Publish() override { return copy_->Publish(); }

 private:
  std::unique_ptr<File> source_;
  std::unique_ptr<NewFile> copy_;  // destroyed before source_
};

}  // namespace tarvex::filesystem
