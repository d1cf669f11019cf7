#pragma once

// A file system in memory for tests of the run: folders and files under
// absolute paths of the platform's form, and failures injected per path: a
// folder whose listing fails, a copy whose writing fails after some bytes,
// a rename that is refused. Safe to use from the run's worker threads.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "filesystem/fs.hpp"
#include "filesystem/path.hpp"
#include "support/memfile.hpp"

namespace tarvex::testing {

class FakeFs : public filesystem::Fs {
 public:
  // The root of the platform's absolute paths: "/", or "C:\" on Windows.
  static std::string Root() { return filesystem::path::Native().windows ? "C:\\" : "/"; }

  // A folder, with the folders above it.
  void AddDir(const std::string& path) {
    std::lock_guard lock(mu_);
    addDir(filesystem::path::Clean(path));
  }
  // A file holding bytes, with the folders above it; replaces a file.
  void AddFile(const std::string& path, std::string_view bytes) {
    std::lock_guard lock(mu_);
    const std::string p = filesystem::path::Clean(path);
    addDir(filesystem::path::Dir(p));
    nodes_[p] = Node{false, std::string(bytes)};
  }

  // Listing this folder fails.
  void FailReadDir(const std::string& dir) {
    std::lock_guard lock(mu_);
    failReadDir_.insert(filesystem::path::Clean(dir));
  }
  // Filling a copy to this destination fails once this many bytes are
  // written (at once when 0; not at all when the source is no longer).
  void FailCopyAfter(const std::string& destination, std::size_t bytes) {
    std::lock_guard lock(mu_);
    failCopyAfter_[filesystem::path::Clean(destination)] = bytes;
  }
  // Another writer takes this destination with these bytes while a copy to
  // it is being filled, after the check for a taken name and before Publish.
  void TakeWhileCopying(const std::string& destination, std::string_view bytes) {
    std::lock_guard lock(mu_);
    takeWhileCopying_[filesystem::path::Clean(destination)] = std::string(bytes);
  }
  // Renaming this path is refused; the file stays where it is.
  void RefuseRename(const std::string& from) {
    std::lock_guard lock(mu_);
    refuseRename_.insert(filesystem::path::Clean(from));
  }

  // The names in a folder, sorted; temporaries included.
  std::vector<std::string> Names(const std::string& dir) const {
    std::lock_guard lock(mu_);
    const std::string d = filesystem::path::Clean(dir);
    std::vector<std::string> names;
    for (const auto& [path, node] : nodes_) {
      if (path != d && filesystem::path::Dir(path) == d) {
        names.push_back(filesystem::path::Base(path));
      }
    }
    return names;  // the map keeps paths, so names of one folder, sorted
  }
  // A file's bytes, or nothing when no file has that path.
  std::optional<std::string> Bytes(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = nodes_.find(filesystem::path::Clean(path));
    if (it == nodes_.end() || it->second.dir) {
      return std::nullopt;
    }
    return it->second.bytes;
  }
  // How many temporaries copies have made so far.
  int Temporaries() const {
    std::lock_guard lock(mu_);
    return temporaries_;
  }

  Result<std::unique_ptr<filesystem::File>> Open(const std::string& path) override {
    std::lock_guard lock(mu_);
    const std::string p = filesystem::path::Clean(path);
    if (isDir(p)) {
      return Fail(filesystem::ErrNotRegular);
    }
    auto it = nodes_.find(p);
    if (it == nodes_.end()) {
      return Fail("open " + p + ": no such file or directory");
    }
    const std::string& bytes = it->second.bytes;
    return std::unique_ptr<filesystem::File>(
        std::make_unique<MemFile>(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
  }
  Result<filesystem::FileInfo> Stat(const std::string& path) override {
    std::lock_guard lock(mu_);
    const std::string p = filesystem::path::Clean(path);
    if (isDir(p)) {
      return filesystem::FileInfo{true, false, 0};
    }
    auto it = nodes_.find(p);
    if (it == nodes_.end()) {
      return Fail("stat " + p + ": no such file or directory");
    }
    return filesystem::FileInfo{false, true, static_cast<std::int64_t>(it->second.bytes.size())};
  }
  // In descending order of names, as a listing need not be sorted.
  Result<std::vector<filesystem::DirEntry>> ReadDir(const std::string& path) override {
    std::lock_guard lock(mu_);
    const std::string d = filesystem::path::Clean(path);
    if (failReadDir_.contains(d)) {
      return Fail("open " + d + ": permission denied");
    }
    if (!isDir(d)) {
      return Fail("open " + d + ": not a directory");
    }
    std::vector<filesystem::DirEntry> entries;
    for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) {
      if (it->first != d && filesystem::path::Dir(it->first) == d) {
        entries.push_back({filesystem::path::Base(it->first), it->second.dir, !it->second.dir});
      }
    }
    return entries;
  }
  Status Rename(const std::string& from, const std::string& to) override {
    std::lock_guard lock(mu_);
    const std::string f = filesystem::path::Clean(from);
    const std::string t = filesystem::path::Clean(to);
    const std::string both = f + " " + t;
    if (refuseRename_.contains(f)) {
      return Fail("rename " + both + ": permission denied");
    }
    auto it = nodes_.find(f);
    if (it == nodes_.end() || !isDir(filesystem::path::Dir(t))) {
      return Fail("rename " + both + ": no such file or directory");
    }
    if (it->second.dir) {
      return Fail("rename " + both + ": folders are not renamed here");
    }
    if (f == t) {
      return {};
    }
    if (nodes_.contains(t) || isDir(t)) {
      return Fail(filesystem::ErrExist);
    }
    nodes_[t] = std::move(it->second);
    nodes_.erase(f);
    return {};
  }
  // Paths name one file only when they are one path; a missing path names
  // none.
  Result<bool> SameFile(const std::string& a, const std::string& b) override {
    std::lock_guard lock(mu_);
    const std::string pa = filesystem::path::Clean(a);
    const std::string pb = filesystem::path::Clean(b);
    return pa == pb && (nodes_.contains(pa) || isDir(pa));
  }
  // The source opened as Open opens it and a taken destination refused, as
  // the system's copy does; then written into a hidden temporary beside the
  // destination, which a listing shows as long as it lives, and renamed into
  // place by Publish; an unpublished copy removes its temporary.
  Result<std::unique_ptr<filesystem::NewFile>> StartCopy(const std::string& source,
                                                         const std::string& destination) override {
    auto in = Open(source);
    if (!in) {
      return std::unexpected(in.error());
    }
    std::lock_guard lock(mu_);
    const std::string dest = filesystem::path::Clean(destination);
    if (nodes_.contains(dest) || isDir(dest)) {
      return Fail(filesystem::ErrExist);
    }
    const std::string dir = filesystem::path::Dir(dest);
    if (!isDir(dir)) {
      return Fail("open " + dest + ": no such file or directory");
    }
    const std::string temp =
        filesystem::path::Join(dir, "." + filesystem::path::Base(dest) + "." +
                                        std::to_string(temporaries_) + ".tarvex-tmp");
    temporaries_++;
    nodes_[temp] = Node{false, {}};
    std::optional<std::size_t> failAfter;
    if (auto it = failCopyAfter_.find(dest); it != failCopyAfter_.end()) {
      failAfter = it->second;
    }
    std::optional<std::string> intruder;
    if (auto it = takeWhileCopying_.find(dest); it != takeWhileCopying_.end()) {
      intruder = it->second;
    }
    return std::unique_ptr<filesystem::NewFile>(
        std::make_unique<PendingCopy>(*this, std::move(*in), dest, temp, failAfter, intruder));
  }

 private:
  struct Node {
    bool dir = false;
    std::string bytes;
  };

  class PendingCopy : public filesystem::NewFile {
   public:
    PendingCopy(FakeFs& fs, std::unique_ptr<filesystem::File> source, std::string dest,
                std::string temp, std::optional<std::size_t> failAfter,
                std::optional<std::string> intruder)
        : fs_(fs),
          source_(std::move(source)),
          dest_(std::move(dest)),
          temp_(std::move(temp)),
          failAfter_(failAfter),
          intruder_(std::move(intruder)) {}
    ~PendingCopy() override {
      if (!published_) {
        std::lock_guard lock(fs_.mu_);
        fs_.nodes_.erase(temp_);
      }
    }
    PendingCopy(const PendingCopy&) = delete;
    PendingCopy& operator=(const PendingCopy&) = delete;

    Status Fill() override {
      std::vector<std::uint8_t> buffer(7);  // small, so that a file takes several writes
      std::int64_t offset = 0;
      for (;;) {
        auto n = source_->ReadAt(offset, buffer);
        if (!n) {
          return Fail(n.error());
        }
        if (*n == 0) {
          if (intruder_) {
            std::lock_guard lock(fs_.mu_);
            fs_.nodes_[dest_] = Node{false, *intruder_};
          }
          return {};
        }
        offset += static_cast<std::int64_t>(*n);
        std::lock_guard lock(fs_.mu_);
        std::string& bytes = fs_.nodes_[temp_].bytes;
        std::size_t take = *n;
        if (failAfter_ && bytes.size() + take > *failAfter_) {
          take = *failAfter_ - std::min(*failAfter_, bytes.size());
        }
        bytes.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(take));
        if (take < *n) {
          return Fail("write " + dest_ + ": no space left on device");
        }
      }
    }
    Status Flush() override { return {}; }
    Status Publish() override {
      std::lock_guard lock(fs_.mu_);
      if (fs_.nodes_.contains(dest_) || fs_.isDir(dest_)) {
        return Fail(filesystem::ErrExist);
      }
      auto node = fs_.nodes_.extract(temp_);
      node.key() = dest_;
      fs_.nodes_.insert(std::move(node));
      published_ = true;
      return {};
    }

   private:
    FakeFs& fs_;
    std::unique_ptr<filesystem::File> source_;
    std::string dest_;
    std::string temp_;
    std::optional<std::size_t> failAfter_;
    std::optional<std::string> intruder_;
    bool published_ = false;
  };

  // Under mu_.
  bool isDir(const std::string& path) const {
    if (filesystem::path::Dir(path) == path) {
      return true;  // the root
    }
    auto it = nodes_.find(path);
    return it != nodes_.end() && it->second.dir;
  }
  void addDir(const std::string& path) {
    for (std::string p = path; !isDir(p); p = filesystem::path::Dir(p)) {
      nodes_[p] = Node{true, {}};
    }
  }

  mutable std::mutex mu_;
  std::map<std::string, Node> nodes_;  // by cleaned absolute path
  std::set<std::string> failReadDir_;
  std::map<std::string, std::size_t> failCopyAfter_;
  std::map<std::string, std::string> takeWhileCopying_;
  std::set<std::string> refuseRename_;
  int temporaries_ = 0;
};

}  // namespace tarvex::testing
