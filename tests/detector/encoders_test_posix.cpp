// Files written by real encoders (ImageMagick, cwebp, exiftool), generated at
// test time in a temporary folder and measured through the Detector over the
// operating system's files. Rows whose tool is missing are skipped.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "detector/detector.hpp"
#include "detector/measure.hpp"
#include "detector/sweep.hpp"
#include "filesystem/filesystem.hpp"

namespace tarvex::detector {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Generates one image per table row with command-line encoders, then checks the detector against
// the files. The fixture holds one temporary folder for the whole suite; Variants describes each
// file and Make runs its shell commands there, starting from a shared src.png. The first test
// confirms by raw bytes that the encoder produced the intended layout, then compares the
// detector's size with the known one and with what identify prints. The second test reuses those
// files, or makes them if it runs alone, and feeds their prefixes to the detector in memory.
constexpr int kWidth = 97;
// The two sides differ so that swapped dimensions show up. Both are small because the prefix sweep
// measures a file of n bytes n + 1 times, copying the prefix each time.
constexpr int kHeight = 61;

// The shell's own lookup decides, through its exit status, so a bare name and an absolute path
// from Tool both work. The name goes in unquoted and must be a single shell word.
bool Has(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A bare name is left for the shell to find on PATH; the result may therefore name a program that
// does not exist, which is why SetUp passes it to Has.
std::string Tool(const std::string& name) {
  std::string system = "/usr/bin/" + name;
  return std::filesystem::exists(system) ? system : name;
}

// Lines longer than the buffer arrive in pieces and are joined again. The exit status is dropped:
// a command that fails to start or prints nothing gives an empty string.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
      out += buffer;
    }
    ::pclose(pipe);
  }
  return out;
}

// A file that cannot be opened reads as empty, which every isVariant check rejects.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool HasBytesAt(const Bytes& b, std::size_t offset, const Bytes& want) {
  // The size test must come first, as it keeps std::equal inside the buffer: 15 bytes cannot hold
  // 4 bytes at offset 12, since 12 + 4 is 16.
  return b.size() >= offset + want.size() &&
         std::equal(want.begin(), want.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
}

bool Contains(const Bytes& b, const Bytes& want) {
  return std::search(b.begin(), b.end(), want.begin(), want.end()) != b.end();
}

std::uint16_t Le16At(const Bytes& b, std::size_t offset) {
  // Too short a buffer reads as 0, the same as a stored 0, so a check needs at least one field
  // with a nonzero expected value.
  return b.size() < offset + 2 ? 0 : static_cast<std::uint16_t>(b[offset] | (b[offset + 1] << 8));
}

// One encoded variant: how to make it, what makes it that variant, and the
// size it measures (turned for a JPEG whose EXIF orientation is 6).
struct Variant {
  std::string file;
  std::string tool;  // the program the commands need besides convert
  // Run in order, each in a new shell that starts in the temporary folder, so they pass results on
  // through files only.
  std::vector<std::string> commands;
  std::function<bool(const Bytes&)> isVariant;
  bool turned = false;
};

class EncodersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array. If it
    // fails, dir_ stays empty and SetUp skips the tests.
    char pattern[] = "/tmp/tarvex-encoders-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) {
      dir_ = pattern;
    }
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Apart from src.png, which Make provides, each row makes its own inputs; both rows that need
  // plain.jpg write it afresh, so rows do not depend on their order.
  static std::vector<Variant> Variants() {
    const std::string c = Tool("convert") + " ";
    const std::string src = "src.png";
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    auto bmp = [](unsigned bpp, std::uint32_t header) {
      // Captures by value because the returned lambda outlives the parameters bpp and header.
      return [=](const Bytes& b) {
        // Offset 14 holds the info header's size, 28 the bits per pixel and 30 the low half of the
        // compression field, where 0 means uncompressed.
        return Le16At(b, 28) == bpp && Le16At(b, 14) == header && Le16At(b, 30) == 0;
      };
    };
    auto bitfields = [](const Bytes& b) {
      // Compression 3 means the channels are described by bit masks, here with a header longer
      // than the 40-byte one.
      return Le16At(b, 28) == 32 && Le16At(b, 30) == 3 && Le16At(b, 14) > 40;
    };
    return {
        {"base.jpg",
         "",
         {c + src + " -interlace none base.jpg"},
         [](const Bytes& b) {
           // FF C0 marks a baseline frame and FF C2 a progressive one. Scan data cannot imitate
           // them, because JPEG puts a zero after each FF byte there.
           return Contains(b, {0xFF, 0xC0}) && !Contains(b, {0xFF, 0xC2});
         }},
        {"progressive.jpg",
         "",
         {c + src + " -interlace Plane progressive.jpg"},
         [](const Bytes& b) {
           return Contains(b, {0xFF, 0xC2});
         }},
        // Stray bytes after the JFIF segment, which ends at byte 20, as
        // some cameras leave them; libjpeg passes over them.
        {"stray.jpg",
         "",
         {c + src + " -interlace none plain.jpg",
          "{ head -c 20 plain.jpg; printf '\\0\\0\\r\\n'; tail -c +21 plain.jpg; } | tee "
          "stray.jpg"},
         [](const Bytes& b) {
           return HasBytesAt(b, 20, {0, 0, '\r', '\n', 0xFF});
         }},
        // An empty Huffman table ahead of the frame header.
        {"emptytable.jpg",
         "",
         {c + src + " -interlace none plain.jpg",
          "{ head -c 20 plain.jpg; printf '\\377\\304\\0\\23\\1'; head -c 16 /dev/zero; "
          "tail -c +21 plain.jpg; } | tee emptytable.jpg"},
         [](const Bytes& b) {
           // The length 19 (octal 23 in the printf) covers its own 2 bytes, 1 table id and 16 code
           // counts, all zero, so no symbols follow.
           return HasBytesAt(b, 20, {0xFF, 0xC4, 0, 19, 1, 0});
         }},
        {"orientation6.jpg",
         "exiftool",
         {c + src + " orientation6.jpg",
          "exiftool -q -overwrite_original -n -Orientation=6 orientation6.jpg"},
         [](const Bytes& b) {
           return Contains(b, {'E', 'x', 'i', 'f', 0, 0});
         },
         true},
        {"rgb.png",
         "",
         {c + src + " PNG24:rgb.png"},
         [](const Bytes& b) { return b.size() > 25 && b[25] == 2; }},
        {"palette.png",
         "",
         {c + src + " -dither None -colors 16 PNG8:palette.png"},
         [](const Bytes& b) { return b.size() > 25 && b[25] == 3; }},
        {"deep.png",
         "",
         {c + src + " -depth 16 PNG48:deep.png"},
         [](const Bytes& b) { return b.size() > 24 && b[24] == 16; }},
        {"old.gif",
         "",
         {c + src + " GIF87:old.gif"},
         [](const Bytes& b) {
           return HasBytesAt(b, 0, {'G', 'I', 'F', '8', '7', 'a'});
         }},
        {"new.gif",
         "",
         {c + src + " new.gif"},
         [](const Bytes& b) {
           return HasBytesAt(b, 0, {'G', 'I', 'F', '8', '9', 'a'});
         }},
        {"bmp3-1.bmp",
         "",
         {c + src + " -dither None -colors 2 -compress none BMP3:bmp3-1.bmp"},
         bmp(1, 40)},
        {"bmp3-4.bmp",
         "",
         {c + src + " -dither None -colors 16 -compress none BMP3:bmp3-4.bmp"},
         bmp(4, 40)},
        {"bmp3-8.bmp",
         "",
         {c + src + " -dither None -colors 200 -compress none BMP3:bmp3-8.bmp"},
         bmp(8, 40)},
        {"bmp3-24.bmp", "", {c + src + " -type TrueColor BMP3:bmp3-24.bmp"}, bmp(24, 40)},
        {"bmp3-32.bmp",
         "",
         {c + src + " -alpha set -define bmp3:alpha=true BMP3:bmp3-32.bmp"},
         bmp(32, 40)},
        {"bmp-1.bmp",
         "",
         {c + src + " -dither None -colors 2 -compress none bmp-1.bmp"},
         bmp(1, 124)},
        {"bmp-4.bmp",
         "",
         {c + src + " -dither None -colors 16 -compress none bmp-4.bmp"},
         bmp(4, 124)},
        {"bmp-8.bmp",
         "",
         {c + src + " -dither None -colors 200 -compress none bmp-8.bmp"},
         bmp(8, 124)},
        {"bmp-24.bmp", "", {c + src + " -type TrueColor bmp-24.bmp"}, bmp(24, 124)},
        {"bmp-32.bmp", "", {c + src + " -alpha set bmp-32.bmp"}, bitfields},
        {"little.tif",
         "",
         {c + src + " -endian LSB -define tiff:endian=lsb little.tif"},
         [](const Bytes& b) {
           return HasBytesAt(b, 0, {'I', 'I', 0x2A, 0});
         }},
        {"big.tif",
         "",
         {c + src + " -endian MSB -define tiff:endian=msb big.tif"},
         [](const Bytes& b) {
           return HasBytesAt(b, 0, {'M', 'M', 0, 0x2A});
         }},
        {"lossy.webp",
         "cwebp",
         {"cwebp -quiet " + src + " -o lossy.webp"},
         [](const Bytes& b) {
           // The first chunk's name follows "RIFF", a 4-byte size and "WEBP", hence offset 12.
           return HasBytesAt(b, 12, {'V', 'P', '8', ' '});
         }},
        {"lossless.webp",
         "cwebp",
         {"cwebp -quiet -lossless " + src + " -o lossless.webp"},
         [](const Bytes& b) {
           return HasBytesAt(b, 12, {'V', 'P', '8', 'L'});
         }},
        {"extended.webp",
         "cwebp",
         {c + "-size " + size + " xc:none -fill red -draw 'circle 40,30 40,10' alpha.png",
          "cwebp -quiet alpha.png -o extended.webp"},
         [](const Bytes& b) {
           // The transparent canvas is what calls for the extended layout: a lossy image with
           // alpha needs a VP8X chunk.
           return HasBytesAt(b, 12, {'V', 'P', '8', 'X'});
         }},
        {"doc.psd",
         "",
         {c + src + " doc.psd"},
         [](const Bytes& b) {
           return HasBytesAt(b, 0, {'8', 'B', 'P', 'S', 0, 1});
         }},
        {"large.psb",
         "",
         {c + src + " PSB:large.psb"},
         [](const Bytes& b) {
           // The big-endian version after the signature is 2 for PSB and 1 for PSD.
           return HasBytesAt(b, 0, {'8', 'B', 'P', 'S', 0, 2});
         }},
    };
  }

  // Makes the variant in the temporary folder; false when its tool is absent.
  static bool Make(const Variant& v) {
    std::string cd = "cd '" + dir_ + "' && ";
    // Drawn on the first call only; later rows and the other test share it.
    if (!std::filesystem::exists(dir_ + "/src.png")) {
      std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
      // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot
      // be used in a function returning bool.
      EXPECT_EQ(std::system((cd + Tool("convert") + " -size " + size +
                             " gradient:red-blue src.png >/dev/null 2>&1")
                                .c_str()),
                0);
    }
    if (!v.tool.empty() && !Has(v.tool)) {
      return false;
    }
    std::error_code ec;
    // Removes an earlier result, so that the final existence check speaks for this run.
    std::filesystem::remove(dir_ + "/" + v.file, ec);
    for (const std::string& command : v.commands) {
      // The appended redirection binds to the last program of a pipeline. Rows that join pieces
      // therefore write through tee; with a plain "> file" the later redirection would win and
      // leave the file empty.
      EXPECT_EQ(std::system((cd + command + " >/dev/null 2>&1").c_str()), 0) << command;
    }
    return std::filesystem::exists(dir_ + "/" + v.file);
  }

  void SetUp() override {
    if (dir_.empty() || !Has(Tool("convert"))) {
      GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
  }

  static inline std::string dir_;
};

TEST_F(EncodersTest, EachEncodedVariantMeasuresTheSizeItWasMadeWith) {
  auto detector = New(filesystem::New(), {});
  for (const Variant& v : Variants()) {
    SCOPED_TRACE(v.file);
    // Checked before Make so that a false result below means a failed encoder, not a missing tool.
    if (!v.tool.empty() && !Has(v.tool)) {
      continue;  // cwebp or exiftool is not installed
    }
    // ASSERT ends the whole test, leaving later rows unmeasured, while the EXPECT checks let the
    // loop go on.
    ASSERT_TRUE(Make(v)) << "the encoder wrote no file";
    std::string path = dir_ + "/" + v.file;
    EXPECT_TRUE(v.isVariant(ReadAll(path))) << "the encoder wrote another variant";

    testing::Measured m = testing::ToMeasured(detector->GetDimensions(path));
    ASSERT_TRUE(m.ok) << m;
    // The orientation 6 row is stored as 97x61 and must measure 61x97.
    EXPECT_EQ(m.width, v.turned ? kHeight : kWidth);
    EXPECT_EQ(m.height, v.turned ? kWidth : kHeight);

    // identify reports the stored size, before any orientation.
    std::string identified =
        Output(Tool("identify") + " -format '%w %h\\n' '" + path + "[0]' 2>/dev/null");
    // The "[0]" in the path limits identify to the first image, so a file holding several still
    // prints one line, "97 61".
    EXPECT_EQ(identified, std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n");
  }
}

TEST_F(EncodersTest, EveryPrefixOfEveryEncodedFileGivesASizeOrAnError) {
  for (const Variant& v : Variants()) {
    SCOPED_TRACE(v.file);
    // Files left by the other test are used as they are; Make runs only for absent ones.
    if (!std::filesystem::exists(dir_ + "/" + v.file) && !Make(v)) {
      continue;
    }
    // A failed assertion inside SweepPrefixes returns from that function only, so the remaining
    // files are still swept.
    testing::SweepPrefixes(ReadAll(dir_ + "/" + v.file));
  }
}

}  // namespace
}  // namespace tarvex::detector
