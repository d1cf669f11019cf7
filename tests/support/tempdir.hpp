#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::testing {

// A path from UTF-8 text and back, the same on every platform (on Windows a
// plain std::string would be read in the system's code page).
std::filesystem::path U8Path(std::string_view utf8);
std::string PathString(const std::filesystem::path& path);

// A fresh, uniquely named folder below the system's temporary folder,
// removed with everything in it when the object goes. Relative names use
// "/" and are UTF-8.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's absolute path (UTF-8, the platform's separators).
  [[nodiscard]] const std::string& Path() const { return path_; }
  // The absolute path of a name inside the folder.
  [[nodiscard]] std::string Join(std::string_view relative) const;

  // Writes a file (parent folders are created); fails the test on error.
  void WriteFile(std::string_view relative, std::string_view bytes) const;
  // The file's bytes; fails the test and gives "" when it cannot be read.
  [[nodiscard]] std::string ReadFile(std::string_view relative) const;
  void MakeDir(std::string_view relative) const;
  [[nodiscard]] bool Exists(std::string_view relative) const;
  // Every file and folder below the folder (or below relative), as relative
  // names with "/" separators, folders ending in "/", sorted by bytes.
  [[nodiscard]] std::vector<std::string> Tree(std::string_view relative = "") const;

 private:
  std::string path_;
};

}  // namespace tarvex::testing
