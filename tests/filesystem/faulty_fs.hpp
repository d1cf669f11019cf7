#pragma once

// Fault injection over the operating system's files, for the tests of
// copies (tests/filesystem and tests/e2e).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/fs.hpp"

namespace tarvex::filesystem::faults {

// Fault injection over the operating system's files: something happens
// just before the copy's bytes are written (the source changes), or just
// after (a full disk, a read error, the name taken by someone else).
class FaultyFs : public Fs {
 public:
  struct Faults {
    std::function<void()> before_fill = [] {};
    std::function<Status()> after_fill = [] { return Status{}; };
  };
  FaultyFs(std::shared_ptr<Fs> inner, Faults faults)
      : inner_(std::move(inner)), faults_(std::move(faults)) {}

  Result<std::unique_ptr<File>> Open(const std::string& path) override {
    return inner_->Open(path);
  }
  Result<FileInfo> Stat(const std::string& path) override { return inner_->Stat(path); }
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override {
    return inner_->ReadDir(path);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    return inner_->Rename(from, to);
  }
  Result<bool> SameFile(const std::string& a, const std::string& b) override {
    return inner_->SameFile(a, b);
  }
  Result<std::unique_ptr<NewFile>> StartCopy(const std::string& source,
                                             const std::string& destination) override {
    auto inner = inner_->StartCopy(source, destination);
    if (!inner) {
      return inner;
    }
    return std::unique_ptr<NewFile>(std::make_unique<Faulty>(std::move(*inner), faults_));
  }

 private:
  class Faulty : public NewFile {
   public:
    Faulty(std::unique_ptr<NewFile> inner, const Faults& faults)
        : inner_(std::move(inner)), faults_(faults) {}
    Status Fill() override {
      faults_.before_fill();
      return inner_->Fill();
    }
    // The bytes written and on the disk: the moment after_fill stands for.
    Status Flush() override {
      if (auto flushed = inner_->Flush(); !flushed) {
        return flushed;
      }
      return faults_.after_fill();
    }
    Status Publish() override { return inner_->Publish(); }

   private:
    std::unique_ptr<NewFile> inner_;
    const Faults& faults_;
  };

  std::shared_ptr<Fs> inner_;
  Faults faults_;
};

}  // namespace tarvex::filesystem::faults
