/*
 * Serves named byte strings through the file and file system interfaces, so that code written
 * against them runs without a disk. A test fills the MemFs with Add; Open then hands out a MemFile
 * over its own copy of the bytes, and Stat reports their size. ReadAt keeps count of the calls and
 * of how far they reached, which a test can ask for afterwards.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/file.hpp"
#include "filesystem/fs.hpp"

namespace tarvex::testing {

// A read-only file over bytes held in memory.
class MemFile : public filesystem::File {
 public:
  explicit MemFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  // Copies the range, so the caller's buffer need not outlive the file.
  MemFile(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}

  Result<std::size_t> ReadAt(std::int64_t offset, std::span<std::uint8_t> buffer) override {
    // Counted before the checks, so a refused read and a read at the end count too.
    reads_++;
    if (offset < 0) {
      return Fail("read: invalid argument");
    }
    const auto at = static_cast<std::uint64_t>(offset);
    // At or past the end is no error: zero bytes mean end of file. The comparison is made in 64
    // bits, before the offset is narrowed to size_t.
    if (at >= bytes_.size()) {
      return std::size_t{0};
    }
    const auto start = static_cast<std::size_t>(at);
    // A read that crosses the end is cut short: with 10 bytes, offset 8 and a buffer of 4, n is 2
    // and furthest_ becomes 10.
    std::size_t n = std::min(buffer.size(), bytes_.size() - start);
    std::memcpy(buffer.data(), bytes_.data() + start, n);
    furthest_ = std::max(furthest_, start + n);
    return n;
  }
  // The furthest offset reached so far (how much of the file was read).
  [[nodiscard]] std::size_t Position() const { return furthest_; }
  [[nodiscard]] int Reads() const { return reads_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t furthest_ = 0;
  int reads_ = 0;
};

// A file system of in-memory files, for the detector without a disk.
class MemFs : public filesystem::Fs {
 public:
  void Add(const std::string& path, std::vector<std::uint8_t> bytes) {
    // A path added twice keeps the later bytes. Paths are plain map keys, compared letter for
    // letter with no normalising.
    files_[path] = std::move(bytes);
  }

  Result<std::unique_ptr<filesystem::File>> Open(const std::string& path) override {
    auto it = files_.find(path);
    if (it == files_.end()) {
      return Fail("open " + path + ": no such file or directory");
    }
    // Copies the stored bytes, so each opened file has counters of its own and a later Add does
    // not change it.
    return std::unique_ptr<filesystem::File>(std::make_unique<MemFile>(it->second));
  }
  Result<filesystem::FileInfo> Stat(const std::string& path) override {
    auto it = files_.find(path);
    if (it == files_.end()) {
      return Fail("stat " + path + ": no such file or directory");
    }
    return filesystem::FileInfo{false, true, static_cast<std::int64_t>(it->second.size())};
  }
  Result<std::vector<filesystem::DirEntry>> ReadDir(const std::string& path) override {
    return Fail("readdir " + path + ": not a directory");
  }
  Status Rename(const std::string& from, const std::string&) override {
    return Fail("rename " + from + ": read-only file system");
  }
  // Compares the texts alone; neither path has to have been added.
  Result<bool> SameFile(const std::string& a, const std::string& b) override { return a == b; }

 private:
  std::map<std::string, std::vector<std::uint8_t>> files_;
};

}  // namespace tarvex::testing
