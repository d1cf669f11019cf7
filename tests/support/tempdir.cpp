/*
 * Gives a test a fresh folder of its own and removes it with all its contents when the object
 * goes. The constructor settles path_, and the other methods resolve their relative names against
 * it through Join. Paths travel as UTF-8 strings and become filesystem paths through U8Path and
 * PathString. Most failures are reported as test failures and not thrown.
 */
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace tarvex::testing {

namespace fs = std::filesystem;

// Going through char8_t makes the library read the bytes as UTF-8; on Windows a plain char string
// would be read in the active code page.
fs::path U8Path(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string PathString(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

namespace {

// The counter separates folders made within one process, the random number and the clock those of
// processes running side by side.
std::string uniqueName() {
  static std::atomic<unsigned> counter{0};
  std::random_device device;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return "tarvex-test-" + std::to_string(device()) + "-" + std::to_string(now % 1000000007) + "-" +
         std::to_string(counter.fetch_add(1));
}

}  // namespace

TempDir::TempDir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) {
    base = fs::current_path();
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / uniqueName();
    // create_directories returns false without an error when the folder already exists, so a taken
    // name leads to another attempt and is never shared.
    if (fs::create_directories(candidate, ec) && !ec) {
      // Made absolute, so the folder is still found after a change of the working directory.
      path_ = PathString(fs::absolute(candidate).make_preferred());
      return;
    }
  }
  ADD_FAILURE() << "cannot create a temporary folder below " << PathString(base);
}

TempDir::~TempDir() {
  // No folder was created, so there is nothing to remove.
  if (path_.empty()) {
    return;
  }
  std::error_code ec;
  // Read-only files (Windows) would keep the folder alive.
  for (auto it = fs::recursive_directory_iterator(U8Path(path_), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Runs before the iterator steps into a folder, so one that its owner could not list is opened
    // up in time.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // The error code form does not throw for file system errors, which would end the program from a
  // destructor.
  fs::remove_all(U8Path(path_), ec);
}

std::string TempDir::Join(std::string_view relative) const {
  // Appending an empty path would leave a separator at the end.
  if (relative.empty()) {
    return path_;
  }
  return PathString((U8Path(path_) / U8Path(relative)).make_preferred());
}

void TempDir::WriteFile(std::string_view relative, std::string_view bytes) const {
  const fs::path path = U8Path(Join(relative));
  std::error_code ec;
  // The error is not looked at here: without the parent folder the open below fails and is
  // reported.
  fs::create_directories(path.parent_path(), ec);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the check, so that an error in writing out the buffered bytes shows as well.
  file.close();
  if (!file) {
    ADD_FAILURE() << "cannot write " << Join(relative);
  }
}

std::string TempDir::ReadFile(std::string_view relative) const {
  std::ifstream file(U8Path(Join(relative)), std::ios::binary);
  if (!file) {
    ADD_FAILURE() << "cannot read " << Join(relative);
    return "";
  }
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void TempDir::MakeDir(std::string_view relative) const {
  std::error_code ec;
  fs::create_directories(U8Path(Join(relative)), ec);
  if (ec) {
    ADD_FAILURE() << "cannot create " << Join(relative) << ": " << ec.message();
  }
}

bool TempDir::Exists(std::string_view relative) const {
  std::error_code ec;
  // Looks at the link itself, so a symbolic link whose target is missing still counts as existing.
  return fs::exists(fs::symlink_status(U8Path(Join(relative)), ec));
}

// Lists what lies below a folder at every depth, with forward slashes on each system: a file b in
// a folder a gives "a/" and "a/b". A missing folder gives an empty list.
std::vector<std::string> TempDir::Tree(std::string_view relative) const {
  std::vector<std::string> names;
  const fs::path root = U8Path(Join(relative));
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::u8string generic = fs::relative(it->path(), root, ec).generic_u8string();
    std::string name(generic.begin(), generic.end());
    // A symbolic link to a folder gets no slash, which tells it from a real one.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      name += "/";
    }
    names.push_back(std::move(name));
  }
  // The iterator promises no order; sorting lets a test compare the list with a fixed one.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tarvex::testing
