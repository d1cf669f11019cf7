// How many image workers the run should have. Two corpora, each walked by
// App::Run with 1 to 64 image workers, and (argument 0) with the default
// pool, one per hardware thread that grows only while reads go to the disk;
// the files that need a video tool run on the tool slots beside them:
//   - Images: 2000 small PNG files;
//   - Mixed: the same images plus 16 videos whose measuring tool (a stand-in
//     for ffprobe on PATH) takes one second per file, as a slow tool would.
// The wall time, and in images_done_s the time until the last image line:
// with few workers the slow videos hold up the images queued behind them.
// POSIX only.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "app/app.hpp"
#include "detector/detector.hpp"
#include "e2e/run_helpers.hpp"
#include "filesystem/filesystem.hpp"
#include "logger/logger.hpp"
#include "options/options.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace tarvex;

// Drops the lines, remembering when the last image line came.
class Discard : public console::Writer {
 public:
  Status Write(std::string_view line) override {
    if (line.find(".png") != std::string_view::npos) {
      std::lock_guard lock(mutex_);
      lastImage_ = std::chrono::steady_clock::now();
    }
    return {};
  }
  std::chrono::steady_clock::time_point LastImage() {
    std::lock_guard lock(mutex_);
    return lastImage_;
  }

 private:
  std::mutex mutex_;
  std::chrono::steady_clock::time_point lastImage_;
};

struct Corpus {
  tarvex::testing::TempDir dir;
  explicit Corpus(bool videos) {
    for (int i = 0; i < 2000; ++i) {
      dir.WriteFile("img/" + std::to_string(i) + ".png", e2e::Png(10, 20));
    }
    if (videos) {
      // Videos first in byte order: the walk meets them before the images.
      for (int i = 0; i < 16; ++i) {
        dir.WriteFile("img/+clip" + std::to_string(i) + ".mp4",
                      std::string("\0\0\0\x18"
                                  "ftypmp42\0\0\0\0mp42isom",
                                  24) +
                          std::string(256, '\0'));
      }
    }
    dir.WriteFile(
        "bin/ffprobe",
        "#!/bin/sh\nsleep 1\necho streams_stream_0_width=320\necho streams_stream_0_height=240\n");
    chmod(dir.Join("bin/ffprobe").c_str(), 0755);
    std::string path =
        dir.Join("bin") + ":" + (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
  }
};

void run(benchmark::State& state, bool videos) {
  static Corpus images(false);
  static Corpus mixed(true);
  Corpus& corpus = videos ? mixed : images;
  auto out = std::make_shared<Discard>();
  auto logger = logger::Logger::NewWithWriters(out, std::make_shared<Discard>(), [](int) {});
  double imagesDone = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto options = options::New();
    options->Paths = {corpus.dir.Join("img")};
    auto fs = filesystem::New();
    auto det = detector::New(fs, {"ffprobe"});
    auto app = app::New(options, fs, det, logger);
    app->SetWorkers(static_cast<std::size_t>(state.range(0)));
    app->Run();
    imagesDone += std::chrono::duration<double>(out->LastImage() - start).count();
  }
  // Seconds from the start until the last image was measured.
  state.counters["images_done_s"] = imagesDone / static_cast<double>(state.iterations());
}

void BM_Images(benchmark::State& state) { run(state, false); }
void BM_ImagesAndSlowVideos(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_Images)
    ->Arg(0)
    ->RangeMultiplier(2)
    ->Range(1, 64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ImagesAndSlowVideos)
    ->Arg(0)
    ->RangeMultiplier(2)
    ->Range(1, 64)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
