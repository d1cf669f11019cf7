/*
 * Runs the detector over files held in memory and compares whole results: size, error text and
 * whether the content was called unsupported. Many tests are tables of rows that RunRows passes
 * through Measure. Others put RecordingFs and RecordingFile under the detector, whose shared Usage
 * shows which reads were asked for and whether the file was released. The last test shares one
 * detector among threads and counts answers that differ from those taken beforehand.
 */
#include "detector/detector.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "detector/fixtures.hpp"
#include "detector/measure.hpp"

namespace tarvex::detector {
namespace {

using namespace testing::fixtures;
using testing::Measure;
using testing::Measured;

Measured Size(std::int64_t w, std::int64_t h) { return {true, w, h, "", false}; }
// The final false matters: a row expecting this also demands that the unsupported flag is off, so
// the two kinds of failure cannot pass for each other.
Measured Failed(std::string text) { return {false, 0, 0, std::move(text), false}; }
Measured Unsupported() { return {false, 0, 0, "unsupported file type", true}; }

void ExpectMeasured(const Measured& got, const Measured& want) {
  EXPECT_EQ(got.ok, want.ok) << "got " << got << ", want " << want;
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.error, want.error);
  EXPECT_EQ(got.unsupported, want.unsupported);
}

struct Row {
  std::string name;
  Bytes bytes;
  Measured want;
};

void RunRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectMeasured(Measure(row.bytes), row.want);
  }
}

// A JPEG of 4000 by 3000 whose EXIF block holds the orientation.
Bytes Oriented(std::uint16_t orientation, bool little) {
  return JpegWithExif({.little = little, .orientation = orientation});
}

TEST(DetectorTest, JpegOrientationDecidesWhetherWidthAndHeightSwap) {
  Bytes xmp;
  // The explicit length of 41 keeps the zero byte after the 28-character prefix; without it the
  // text would end there.
  Put(xmp, std::string_view("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41));
  // Orientations 5 to 8 swap the sides, so 4000 by 3000 becomes 3000 by 4000. The stored size
  // stays when the tag is a LONG, when the first APP1 segment is not EXIF even though a later one
  // is, and when a damaged GPS directory sits beside a good orientation.
  RunRows({
      {"6 big-endian", Oriented(6, false), Size(3000, 4000)},
      {"6 little-endian", Oriented(6, true), Size(3000, 4000)},
      {"8 big-endian", Oriented(8, false), Size(3000, 4000)},
      {"8 little-endian", Oriented(8, true), Size(3000, 4000)},
      // Transpose and transverse turn the picture a quarter turn as well.
      {"5 big-endian", Oriented(5, false), Size(3000, 4000)},
      {"5 little-endian", Oriented(5, true), Size(3000, 4000)},
      {"7 big-endian", Oriented(7, false), Size(3000, 4000)},
      {"7 little-endian", Oriented(7, true), Size(3000, 4000)},
      {"1", Oriented(1, false), Size(4000, 3000)},
      {"3", Oriented(3, true), Size(4000, 3000)},
      {"after a JFIF segment", Jpeg({.jfif = true, .app1 = {ExifPayload({.orientation = 6})}}),
       Size(3000, 4000)},
      {"stored as a LONG", JpegWithExif({.orientation = 6, .orientationType = 4}),
       Size(4000, 3000)},
      {"no orientation tag", JpegWithExif({.orientation = std::nullopt}), Size(4000, 3000)},
      {"first APP1 is XMP", Jpeg({.app1 = {xmp, ExifPayload({.orientation = 6})}}),
       Size(4000, 3000)},
      {"damaged GPS directory", JpegWithExif({.orientation = 6, .damagedGps = true}),
       Size(4000, 3000)},
      {"no APP1 at all", Jpeg({}), Size(4000, 3000)},
  });
}

TEST(DetectorTest, OrientationOutsideJpegKeepsTheStoredSize) {
  // Each file carries orientation 6, which would swap a JPEG's sides; the expected sizes show that
  // it has no effect here.
  RunRows({
      {"tiff little-endian", Tiff({.little = true, .orientation = 6}), Size(640, 480)},
      {"tiff big-endian", Tiff({.little = false, .orientation = 6}), Size(640, 480)},
      {"png eXIf", Png({.orientation = 6}), Size(640, 480)},
  });
}

TEST(DetectorTest, MeasuresEachImageFormat) {
  // Many sizes probe the width of a field. 70000 does not fit in 16 bits, 65535 is the most a GIF
  // side can hold, and 16777216 and 16384, 2 to the 24th and 14th, are the limits of the extended
  // and lossless WebP forms. A BMP height of -600 means rows stored from the top and is reported
  // as 600.
  RunRows({
      {"jpeg jfif", Jpeg({.width = 320, .height = 200, .jfif = true}), Size(320, 200)},
      {"png", Png({.width = 1, .height = 70000}), Size(1, 70000)},
      {"png palette", Png({.width = 16, .height = 9, .colorType = 3}), Size(16, 9)},
      {"gif87a", Gif(30, 20, "87a"), Size(30, 20)},
      {"gif89a", Gif(65535, 1), Size(65535, 1)},
      {"bmp 24-bit", Bmp(64, 48), Size(64, 48)},
      {"bmp top-down", Bmp(800, -600), Size(800, 600)},
      {"bmp 8-bit", Bmp(3, 2, 8), Size(3, 2)},
      {"bmp 1-bit", Bmp(3, 2, 1), Size(3, 2)},
      {"tiff big-endian", Tiff({.width = 70000, .height = 2, .little = false}), Size(70000, 2)},
      {"webp extended", WebpVP8X(16777216, 1), Size(16777216, 1)},
      {"webp lossless", WebpVP8L(16384, 3), Size(16384, 3)},
      {"webp lossy", WebpVP8(402, 302), Size(402, 302)},
      {"psd", Psd(100, 50), Size(100, 50)},
      {"psb 40000 high", Psd(100, 40000, 2), Size(100, 40000)},
  });
}

TEST(DetectorTest, ReaderErrorsPassThroughUnchanged) {
  // These heads classify as images, so the failure is the reader's own. Three bytes of GIF satisfy
  // the classifier but not the reader, and a PSD of version 1 may not be 40000 high, while the
  // version 2 file above may.
  RunRows({
      {"psd 40000 high", Psd(100, 40000, 1), Failed("psd: unexpected the height of the image")},
      {"bmp 16-bit", Bmp(64, 48, 16), Failed("bmp: unsupported BMP image")},
      {"jpeg 12-bit", Jpeg({.precision = 12, .sof = 0xC1}),
       Failed("unsupported JPEG feature: precision")},
      {"three bytes GIF", Of("GIF"), Failed("image: unknown format")},
      {"text starting BM", Of("BMW owners club minutes\n"), Failed("image: unknown format")},
      {"WEBP without RIFF", Of("ABCDEFGHWEBPVP8 0123456789"), Failed("image: unknown format")},
      {"jpeg cut after SOI", Of("\xFF\xD8\xFF"), Failed("unexpected EOF")},
  });
}

TEST(DetectorTest, UnsupportedContentIsTheSentinelItself) {
  // Recognised is not the same as supported: JPEG XR, icon and PDF have entries in the type table,
  // yet get this answer because they are neither a measured image nor a video.
  RunRows({
      {"empty", {}, Unsupported()},
      {"zeros", Bytes(4096, 0), Unsupported()},
      {"text", Of("just some words\n"), Unsupported()},
      {"heic",
       Of(std::string_view("\x00\x00\x00\x18"
                           "ftypheicmif1heic",
                           20)),
       Unsupported()},
      {"avif",
       Of(std::string_view("\x00\x00\x00\x1C"
                           "ftypavif",
                           12)),
       Unsupported()},
      {"jpeg xr", Of("II\xBC\x01\x08\x00\x00\x00"), Unsupported()},
      {"icon", Of(std::string_view("\x00\x00\x01\x00\x01\x00\x10\x10", 8)), Unsupported()},
      {"pdf", Of("%PDF-1.4\n"), Unsupported()},
  });
}

TEST(DetectorTest, VideoGoesToTheVideoBranch) {
  // With no tool to ask, the video branch fails with its own error; what
  // matters here is that the file was not called unsupported.
  for (const Bytes& video : {Of(std::string_view("\x00\x00\x00\x14"
                                                 "ftypheic",
                                                 12)),
                             Of(std::string_view("\x00\x00\x00\x18"
                                                 "ftypisom",
                                                 12)),
                             Of("\x1A\x45\xDF\xA3\x93\x42\x82\x88matroska"),
                             Of(std::string_view("\x00\x00\x01\xBA", 4))}) {
    Measured m = Measure(video);
    EXPECT_FALSE(m.ok);
    EXPECT_FALSE(m.unsupported) << m;
  }
}

TEST(DetectorTest, Cr2IsMeasuredAsATiffOnEveryCall) {
  // One detector serves all fifty calls, so a choice between cr2 and tif that varied from call to
  // call would show.
  testing::MemDetector detector(Cr2(160, 120));
  for (int i = 0; i < 50; ++i) {
    Measured m = detector.Measure();
    ASSERT_TRUE(m.ok) << m;
    EXPECT_EQ(m.width, 160);
    EXPECT_EQ(m.height, 120);
  }
}

TEST(DetectorTest, OpenErrorIsReturnedUnchanged) {
  auto fs = std::make_shared<testing::MemFs>();
  auto detector = New(filesystem::Filesystem::New(fs), {});
  auto got = detector->GetDimensions("/missing.jpg");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "open /missing.jpg: no such file or directory");
}

// Files that record how they are used: the size of every read, and whether
// they were closed.
struct Usage {
  std::vector<std::size_t> reads;
  bool closed = false;
};

class RecordingFile : public filesystem::File {
 public:
  // The file only borrows the usage record, so the filesystem that owns it must outlive the file.
  RecordingFile(Bytes bytes, Usage& usage) : file_(std::move(bytes)), usage_(usage) {}
  // Destruction is what counts as closing: the flag is set when the owning pointer is given up.
  ~RecordingFile() override { usage_.closed = true; }
  Result<std::size_t> ReadAt(std::int64_t offset, std::span<std::uint8_t> buffer) override {
    // Notes the size asked for, not the size delivered, so a read that comes up short still counts
    // in full.
    usage_.reads.push_back(buffer.size());
    return file_.ReadAt(offset, buffer);
  }

 private:
  testing::MemFile file_;
  Usage& usage_;
};

class RecordingFs : public testing::MemFs {
 public:
  explicit RecordingFs(Bytes bytes) : bytes_(std::move(bytes)) {}
  Result<std::unique_ptr<filesystem::File>> Open(const std::string&) override {
    // Any path opens the same bytes, and all files share one usage record, so the reads of several
    // opens would add up in it.
    return std::unique_ptr<filesystem::File>(std::make_unique<RecordingFile>(bytes_, usage));
  }
  Usage usage;

 private:
  Bytes bytes_;
};

Usage Use(const Bytes& bytes, Measured want) {
  auto fs = std::make_shared<RecordingFs>(bytes);
  auto detector = New(filesystem::Filesystem::New(fs), {});
  ExpectMeasured(testing::ToMeasured(detector->GetDimensions("/f")), want);
  // The detector is still alive here, so a closed flag already set means that the call itself
  // released the file.
  return fs->usage;
}

// One read of the first 4 KiB serves the classification (its first 261
// bytes) and the image readers.
TEST(DetectorTest, ClassifiesAndMeasuresFromOneReadOf4KiBAndClosesTheFile) {
  // Braces make a vector with the one element 4096, where parentheses would make 4096 zeros.
  const std::vector<std::size_t> oneHead{4096};
  Bytes bigText(100000, 'a');
  Usage text = Use(bigText, Unsupported());
  EXPECT_EQ(text.reads, oneHead);
  EXPECT_TRUE(text.closed);

  Bytes png = Png({});
  png.resize(1 << 20, 0);  // a megabyte of pixel data the reader must not touch
  Usage image = Use(png, Size(640, 480));
  EXPECT_EQ(image.reads, oneHead);
  EXPECT_TRUE(image.closed);

  // A JPEG with its orientation: header and EXIF block from the one head.
  Usage jpeg = Use(Oriented(6, false), Size(3000, 4000));
  EXPECT_EQ(jpeg.reads, oneHead);

  EXPECT_TRUE(Use(Psd(1, 40000), Failed("psd: unexpected the height of the image")).closed);
}

// The EXIF step starts again from the bytes already read: a file is read
// at offsets only, and the orientation still turns the size.
TEST(DetectorTest, ExifStepNeedsNoSeek) {
  Usage jpeg = Use(Oriented(6, false), Size(3000, 4000));
  EXPECT_TRUE(jpeg.closed);
  Use(Png({}), Size(640, 480));
}

// A JPEG whose EXIF block lies far beyond the head: the scan for it reads
// whole blocks, few of them and each once or twice.
TEST(DetectorTest, ExifBlockFarOut) {
  const Bytes oriented = Oriented(6, false);
  // The same picture with long comment segments in front of its EXIF block,
  // which then starts near a block's boundary or far out.
  for (std::size_t pad :
       {std::size_t{4096 - 5}, std::size_t{4096 + 65536 - 5}, std::size_t{300000}}) {
    Bytes far(oriented.begin(), oriented.begin() + 2);
    // The bytes after SOI land at 2 + pad + 4 per segment. A pad of 4091 fits one segment and puts
    // them at 4097, just past the first 4096 bytes; 69627 takes two and puts them at 69637, five
    // past 4096 + 65536; 300000 takes five.
    std::size_t left = pad;
    while (left > 0) {
      // The length field is 16 bits wide and counts its own two bytes, so a segment holds at most
      // 65533 bytes of text. A chunk of 65000 writes 65002, high byte first, as FD EA.
      const std::size_t n = std::min<std::size_t>(left, 65000);
      far.insert(far.end(), {0xFF, 0xFE, static_cast<std::uint8_t>((n + 2) >> 8),
                             static_cast<std::uint8_t>(n + 2)});
      far.insert(far.end(), n, 0x20);
      left -= n;
    }
    far.insert(far.end(), oriented.begin() + 2, oriented.end());
    Usage usage = Use(far, Size(3000, 4000));
    std::size_t total = 0;
    for (std::size_t n : usage.reads) {
      total += n;
    }
    // Allows about two passes in blocks of 65536 bytes, with some slack: a file of four whole
    // blocks and a remainder may use 2 * (2 + 4) = 12 reads.
    EXPECT_LE(usage.reads.size(), 2 * (2 + far.size() / 65536)) << pad;
    EXPECT_LE(total, 2 * far.size() + 2 * 65536) << pad;
  }
}

TEST(DetectorTest, OneDetectorServesManyThreads) {
  auto fs = std::make_shared<testing::MemFs>();
  std::vector<Named> files = All();
  for (const Named& f : files) {
    fs->Add("/" + f.name, f.bytes);
  }
  auto detector = New(filesystem::Filesystem::New(fs), {});
  // Filled before the threads start and only read by them. The entry for cr2 stays empty: the
  // threads still measure that file, but its answer is not compared.
  std::vector<std::vector<Measured>> want(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].name != "cr2") {
      want[i].push_back(testing::ToMeasured(detector->GetDimensions("/" + files[i].name)));
    }
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The lambda holds the locals by reference, which works because every thread is joined before
    // the function returns.
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        for (std::size_t i = 0; i < files.size(); ++i) {
          Measured m = testing::ToMeasured(detector->GetDimensions("/" + files[i].name));
          if (!want[i].empty() && (m.ok != want[i][0].ok || m.width != want[i][0].width ||
                                   m.height != want[i][0].height || m.error != want[i][0].error)) {
            mismatches++;
          }
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace tarvex::detector
