// The header readers, the EXIF decoder, classification and GetDimensions on
// small in-memory files, beside two baselines in the same run: a memcpy of
// 4096 bytes and the detector's first step alone (one 261-byte read of an
// in-memory file and a seek back).

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>

#include "detector/classify.hpp"
#include "detector/detector.hpp"
#include "detector/fixtures.hpp"
#include "exif/exif.hpp"
#include "filesystem/filesystem.hpp"
#include "imageheader/imageheader.hpp"
#include "imageheader/readers.hpp"
#include "imageheader/source.hpp"
#include "support/memfile.hpp"

namespace {

using namespace tarvex;
using namespace tarvex::testing::fixtures;

// Both buffers live outside the loop and have a fixed size, so each pass times the copy alone.
void BM_Baseline_Memcpy4096(benchmark::State& state) {
  std::array<std::uint8_t, 4096> from{};
  std::array<std::uint8_t, 4096> to{};
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), to.size());
    // Nothing reads the copy, so the compiler could drop it. This call lets the buffer's address
    // escape, and ClobberMemory then makes the writes to it count as observed.
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Baseline_Memcpy4096);

void BM_Baseline_Read261(benchmark::State& state) {
  testing::MemFile file(Png({}));
  for (auto _ : state) {
    // The head is made anew in each pass, so clearing it is part of the measured time along with
    // the read.
    std::array<std::uint8_t, detector::kHeadSize> head{};
    benchmark::DoNotOptimize(file.ReadAt(0, head));
    benchmark::DoNotOptimize(head.data());
  }
}
BENCHMARK(BM_Baseline_Read261);

// One reader over one file, from its start each time.
template <typename Reader>
void RunReader(benchmark::State& state, Bytes bytes, Reader reader) {
  // The file is built once, before the timed loop, and takes over the bytes by move, so making the
  // fixture costs the figures nothing.
  testing::MemFile file(std::move(bytes));
  for (auto _ : state) {
    // A new Source per pass keeps one pass's reading from carrying over into the next; its
    // construction is therefore timed too.
    imageheader::Source source(file);
    auto size = reader(source);
    if (!size) {
      // A rejected fixture must not pass for a fast reader, so the benchmark is reported as
      // failed. SkipWithError does not leave a range-for loop by itself, hence the return.
      state.SkipWithError(size.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(size);
  }
}

void BM_ReadJPEG(benchmark::State& s) { RunReader(s, JpegWithExif({}), imageheader::ReadJPEG); }
void BM_ReadJPEG_JFIF(benchmark::State& s) {
  RunReader(s, Jpeg({.jfif = true}), imageheader::ReadJPEG);
}
void BM_ReadPNG(benchmark::State& s) { RunReader(s, Png({}), imageheader::ReadPNG); }
// Colour type 3 is PNG's indexed colour, where pixels are entries of a palette.
void BM_ReadPNG_Palette(benchmark::State& s) {
  RunReader(s, Png({.colorType = 3}), imageheader::ReadPNG);
}
void BM_ReadGIF(benchmark::State& s) { RunReader(s, Gif(640, 480), imageheader::ReadGIF); }
void BM_ReadBMP(benchmark::State& s) { RunReader(s, Bmp(640, 480), imageheader::ReadBMP); }
void BM_ReadTIFF(benchmark::State& s) { RunReader(s, Tiff({}), imageheader::ReadTIFF); }
// The three WebP benchmarks give one reader the format's three layouts, which store the size
// differently: a width of 640 is kept as 639 in VP8X and VP8L, but as 640 in VP8.
void BM_ReadWEBP_VP8X(benchmark::State& s) {
  RunReader(s, WebpVP8X(640, 480), imageheader::ReadWEBP);
}
void BM_ReadWEBP_VP8L(benchmark::State& s) {
  RunReader(s, WebpVP8L(640, 480), imageheader::ReadWEBP);
}
void BM_ReadWEBP_VP8(benchmark::State& s) {
  RunReader(s, WebpVP8(640, 480), imageheader::ReadWEBP);
}
void BM_ReadPSD(benchmark::State& s) { RunReader(s, Psd(640, 480), imageheader::ReadPSD); }
// A benchmark runs only if it is registered, so a new function above needs its own line here.
BENCHMARK(BM_ReadJPEG);
BENCHMARK(BM_ReadJPEG_JFIF);
BENCHMARK(BM_ReadPNG);
BENCHMARK(BM_ReadPNG_Palette);
BENCHMARK(BM_ReadGIF);
BENCHMARK(BM_ReadBMP);
BENCHMARK(BM_ReadTIFF);
BENCHMARK(BM_ReadWEBP_VP8X);
BENCHMARK(BM_ReadWEBP_VP8L);
BENCHMARK(BM_ReadWEBP_VP8);
BENCHMARK(BM_ReadPSD);

// Same fixture as BM_ReadJPEG, but entered through Read, which takes the file itself instead of a
// Source and a chosen reader.
void BM_ImageheaderRead_JPEG(benchmark::State& state) {
  testing::MemFile file(JpegWithExif({}));
  for (auto _ : state) {
    benchmark::DoNotOptimize(imageheader::Read(file));
  }
}
BENCHMARK(BM_ImageheaderRead_JPEG);

void BM_ExifDecode(benchmark::State& state) {
  testing::MemFile file(JpegWithExif({}));
  for (auto _ : state) {
    auto tags = exif::Decode(file);
    // Checked before tags is dereferenced below; a failed decode ends the benchmark with its
    // message.
    if (!tags) {
      state.SkipWithError(tags.error().Message().c_str());
      return;
    }
    // The lookup is timed together with the decoding, which starts afresh in each pass.
    benchmark::DoNotOptimize(tags->Get("Orientation"));
  }
}
BENCHMARK(BM_ExifDecode);

void BM_Classify(benchmark::State& state) {
  std::array<std::uint8_t, detector::kHeadSize> head{};  // zeros: every test is tried
  for (auto _ : state) {
    benchmark::DoNotOptimize(detector::Match(head));
  }
}
BENCHMARK(BM_Classify);

// GetDimensions over an in-memory file system (whose Open copies the file's
// bytes, a few dozen here).
void RunDetector(benchmark::State& state, Bytes bytes) {
  auto fs = std::make_shared<testing::MemFs>();
  fs->Add("/f", std::move(bytes));
  // The detector is built once and reused, so its construction stays out of the timing. The empty
  // list means that no video tool is configured.
  auto detector = detector::New(filesystem::Filesystem::New(fs), {});
  for (auto _ : state) {
    // The result is handed over whole, without asking whether it holds a size, so this loop can
    // time a refusal as well as a measurement.
    benchmark::DoNotOptimize(detector->GetDimensions("/f"));
  }
}

// Shares its fixture with BM_ReadJPEG and BM_ExifDecode, so the full call can be set beside those
// two steps.
void BM_GetDimensions_JPEG_EXIF(benchmark::State& s) { RunDetector(s, JpegWithExif({})); }
void BM_GetDimensions_PNG(benchmark::State& s) { RunDetector(s, Png({})); }
void BM_GetDimensions_GIF(benchmark::State& s) { RunDetector(s, Gif(640, 480)); }
void BM_GetDimensions_BMP(benchmark::State& s) { RunDetector(s, Bmp(640, 480)); }
void BM_GetDimensions_TIFF(benchmark::State& s) { RunDetector(s, Tiff({})); }
void BM_GetDimensions_WEBP(benchmark::State& s) { RunDetector(s, WebpVP8X(640, 480)); }
void BM_GetDimensions_PSD(benchmark::State& s) { RunDetector(s, Psd(640, 480)); }
void BM_GetDimensions_Unsupported(benchmark::State& s) { RunDetector(s, Of("%PDF-1.7\n")); }
BENCHMARK(BM_GetDimensions_JPEG_EXIF);
BENCHMARK(BM_GetDimensions_PNG);
BENCHMARK(BM_GetDimensions_GIF);
BENCHMARK(BM_GetDimensions_BMP);
BENCHMARK(BM_GetDimensions_TIFF);
BENCHMARK(BM_GetDimensions_WEBP);
BENCHMARK(BM_GetDimensions_PSD);
BENCHMARK(BM_GetDimensions_Unsupported);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace. The registrations above have run
// by then, as they initialize static objects.
BENCHMARK_MAIN();
