// JPEG and TIFF files written by ImageMagick, oriented by exiftool: the
// readers and the EXIF decoder on what real encoders produce.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "exif/exif.hpp"
#include "filesystem/filesystem.hpp"
#include "imageheader/readers.hpp"
#include "imageheader/source.hpp"
#include "support/program.hpp"
#include "support/tempdir.hpp"

namespace tarvex::exif {
namespace {

// The program's path on the search path, or "" when it is not installed.
std::string which(const std::string& name) {
  // An unset PATH becomes an empty string here, whose one empty entry is skipped below, so the
  // result is "".
  const char* path = std::getenv("PATH");
  std::string dirs = path == nullptr ? "" : path;
  std::size_t start = 0;
  // The bound is inclusive so that the last entry is still visited: with "/a:/b", start goes 0, 3,
  // then 6, which is past the size of 5 and ends the loop.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) {
      end = dirs.size();
    }
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    std::error_code ec;
    // An empty entry leaves a bare name without a parent path and is skipped, so the working
    // directory is not searched. The error_code keeps an unreadable directory from throwing.
    if (!candidate.parent_path().empty() && std::filesystem::is_regular_file(candidate, ec)) {
      return candidate.string();
    }
    start = end + 1;
  }
  return "";
}

// Returns void because ASSERT_EQ needs that; a failure ends this function only, not the test that
// called it.
void run(const std::string& program, const std::vector<std::string>& args) {
  auto got = testing::RunProgram(program, args);
  ASSERT_EQ(got.status, 0) << program << ": " << got.err;
}

template <typename Fn>
auto withFile(const std::string& path, Fn fn) {
  // Both the file system and the file live until fn has returned, so what fn returns must not
  // refer to the file.
  auto fs = filesystem::NewOsFs();
  auto file = fs->Open(path);
  EXPECT_TRUE(file.has_value()) << path;
  return fn(**file);
}

class RealFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    convert_ = which("convert");
    exiftool_ = which("exiftool");
    // Skipping in SetUp keeps the test body from running, so the tests can use both paths without
    // checking them.
    if (convert_.empty() || exiftool_.empty()) {
      GTEST_SKIP() << "ImageMagick convert and exiftool are needed";
    }
  }
  std::string convert_;
  std::string exiftool_;
  testing::TempDir dir_;
};

// Width and height differ so that swapped values would show. Orientation 6 asks for a quarter
// turn, yet the size expected is the stored 64x48: the header reader does not apply the
// orientation.
TEST_F(RealFiles, OrientedJPEG) {
  for (const std::string interlace : {"None", "Plane"}) {
    const std::string path = dir_.Join("photo-" + interlace + ".jpg");
    run(convert_, {"-size", "64x48", "gradient:red-blue", "-interlace", interlace, path});
    // The progressive one without its JFIF segment, so the reader walks on
    // to the first scan.
    std::vector<std::string> args = {"-q", "-Orientation#=6", "-overwrite_original", path};
    if (interlace == "Plane") {
      // An empty value makes exiftool delete the group. The option goes in front, which leaves the
      // path as the last argument.
      args.insert(args.begin(), "-JFIF:all=");
    }
    run(exiftool_, args);

    auto size = withFile(path, [](filesystem::File& f) {
      imageheader::Source source(f);
      return imageheader::ReadJPEG(source);
    });
    ASSERT_TRUE(size.has_value()) << interlace << ": " << size.error().Message();
    EXPECT_EQ(size->GetWidth(), 64) << interlace;
    EXPECT_EQ(size->GetHeight(), 48) << interlace;

    auto tags = withFile(path, [](filesystem::File& f) { return Decode(f); });
    ASSERT_TRUE(tags.has_value()) << interlace << ": " << tags.error().Message();
    auto orientation = tags->Get("Orientation");
    ASSERT_TRUE(orientation.has_value()) << interlace;
    ASSERT_EQ(orientation->raw.size(), 2U);
    // The value is one 16-bit number in the byte order of the file, so the 6 is in the second byte
    // for big-endian and in the first for little-endian. Either is accepted.
    EXPECT_TRUE(orientation->raw[0] == 6 || orientation->raw[1] == 6) << interlace;
  }
}

TEST_F(RealFiles, TIFFInBothByteOrders) {
  for (const std::string endian : {"LSB", "MSB"}) {
    for (const std::string depth : {"8", "16"}) {
      // Byte order and depth are both in the name, so the four files, from scan-LSB8.tif to
      // scan-MSB16.tif, do not overwrite each other.
      const std::string path = dir_.Join("scan-" + endian + depth + ".tif");
      run(convert_,
          {"-size", "33x21", "gradient:white-black", "-depth", depth, "-endian", endian, path});
      auto size = withFile(path, [](filesystem::File& f) {
        imageheader::Source source(f);
        return imageheader::ReadTIFF(source);
      });
      ASSERT_TRUE(size.has_value()) << endian << depth << ": " << size.error().Message();
      EXPECT_EQ(size->GetWidth(), 33);
      EXPECT_EQ(size->GetHeight(), 21);
    }
  }
}

}  // namespace
}  // namespace tarvex::exif
