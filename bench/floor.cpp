// The floor for `tarvex list -r`: walks the given folders the same way (each
// folder listed whole, sub-folders depth first), then opens every file and
// reads its first 4 KiB on N threads, and does nothing else. With --lines it
// also writes one line of about 200 bytes per file to standard output, with
// one write call under a lock, as a logger that buffers nothing would.
//
//   floor THREADS [--lines] PATH...

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

void walk(const std::string& dir, std::vector<std::string>& files) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    return;
  }
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") {
      bool isDir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        // Some file systems (sshfs, for one) do not tell the type in the
        // listing: a look of its own, as tarvex makes.
        struct stat st {};
        isDir = lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      entries.emplace_back(std::move(name), isDir);
    }
  }
  closedir(d);
  for (auto& [name, isDir] : entries) {
    std::string path = dir + "/" + name;
    if (isDir) {
      walk(path, files);
    } else {
      files.push_back(std::move(path));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: floor THREADS [--lines] PATH...\n");
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  int first = 2;
  const bool lines = std::strcmp(argv[2], "--lines") == 0;
  if (lines) {
    first = 3;
  }
  std::vector<std::string> files;
  for (int i = first; i < argc; ++i) {
    walk(argv[i], files);
  }
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> bytes{0};
  std::mutex out;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      char buffer[4096];
      char line[512];
      for (std::size_t i = next++; i < files.size(); i = next++) {
        int fd = open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
          continue;
        }
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
          bytes += static_cast<std::size_t>(n);
        }
        close(fd);
        if (lines) {
          int len = std::snprintf(line, sizeof line,
                                  "[2026-01-01 00:00:00] INFO  [%.60s] width=640 height=480 "
                                  "path=%.100s command=list\n",
                                  files[i].c_str() + files[i].rfind('/') + 1, files[i].c_str());
          len = len < 0 ? 0 : std::min<int>(len, static_cast<int>(sizeof line) - 1);
          std::lock_guard lock(out);
          if (write(1, line, static_cast<std::size_t>(len)) < 0) {
            return;
          }
        }
      }
    });
  }
  for (auto& t : pool) {
    t.join();
  }
  std::fprintf(stderr, "%zu files, %zu bytes\n", files.size(), bytes.load());
  return 0;
}
