// Video tools that misbehave, run by the built program: a tool flooding its
// output streams until the deadline, tools that leave processes behind in
// sessions of their own, and tools that signal their own process group or
// their parent.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_helpers.hpp"
#include "stubtool/stub.hpp"

extern char** environ;

namespace tarvex::e2e {
namespace {

using nlohmann::json;
using testing::InstallStub;
using testing::TempDir;

const std::string kNoTool =
    "install third-party executable (ffprobe|mediainfo|exiftool) to get video dimensions";

struct Measured {
  std::string out;
  std::string err;
  int status = -1;
  long peak_kib = 0;      // tarvex's peak resident set (VmHWM)
  long peak_threads = 0;  // the most threads seen at once
};

// A number from /proc/<pid>/status ("VmHWM:", the peak resident set in KiB;
// "Threads:"), 0 when unreadable (as for a process that has ended). It
// belongs to the program now running: unlike ru_maxrss, the peak leaves out
// this big test process that the child was a copy of before it started
// tarvex.
long StatusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) {
      return std::atol(line.c_str() + field.size());
    }
  }
  return 0;
}

// Runs tarvex in dir with PATH set to path, its output streams to files, and
// reads its peak memory and its threads from /proc every 20 ms until it ends.
Measured RunMeasured(const TempDir& scratch, const std::vector<std::string>& args,
                     const std::string& dir, const std::string& path) {
  const std::string program = testing::SiblingProgram("tarvex");
  const std::string out_file = scratch.Join("tarvex.out");
  const std::string err_file = scratch.Join("tarvex.err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<std::string> argv_texts = {program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& text : argv_texts) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> env_texts = {"PATH=" + path};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("PATH=", 0) != 0) {
      env_texts.emplace_back(*e);
    }
  }
  std::vector<char*> envp;
  for (auto& text : env_texts) {
    envp.push_back(text.data());
  }
  envp.push_back(nullptr);

  Measured measured;
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << spawned;
    return measured;
  }
  int status = 0;
  for (;;) {
    measured.peak_kib = std::max(measured.peak_kib, StatusField(pid, "VmHWM:"));
    measured.peak_threads = std::max(measured.peak_threads, StatusField(pid, "Threads:"));
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done == -1 && errno != EINTR)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  measured.out = scratch.ReadFile("tarvex.out");
  measured.err = scratch.ReadFile("tarvex.err");
  return measured;
}

// A shell script standing for a tool: it runs the program matching for a
// video whose path ends in suffix and other for any other, so that one run
// of tarvex meets two kinds of tool at once.
std::string Dispatcher(const std::string& suffix, const std::string& matching,
                       const std::string& other) {
  std::string script = "#!/bin/sh\n";
  script += "for last; do :; done\n";  // the video's path, the last argument
  script += "case \"$last\" in\n";
  script += "  *" + suffix + ") exec '" + matching + "' \"$@\" ;;\n";
  script += "  *) exec '" + other + "' \"$@\" ;;\n";
  script += "esac\n";
  return script;
}

// A tool that floods its output is read to the end; tarvex keeps at most a
// bounded part, so its memory stays flat. Each stub floods one stream with
// 512 MiB, eight times the memory allowed, and then fails, one video each.
// (A flood without end is read until the deadline: the runner's tests take
// that with a short one.)
TEST(ToolFloodE2eTest, MemoryStaysFlatWhileAToolFloodsItsOutput) {
  TempDir work;
  TempDir tools;
  // ffprobe hands each video to the stub that floods the stream the video is
  // named after.
  InstallStub(tools, "stubs", "stdout",
              {{"stdout_flood", "1"}, {"flood_mib", "512"}, {"exit", "3"}});
  InstallStub(tools, "stubs", "stderr",
              {{"stderr_flood", "1"}, {"flood_mib", "512"}, {"exit", "3"}});
  tools.WriteFile("bin/ffprobe",
                  Dispatcher("stdout.mkv", tools.Join("stubs/stdout"), tools.Join("stubs/stderr")));
  ASSERT_EQ(chmod(tools.Join("bin/ffprobe").c_str(), 0755), 0);
  work.WriteFile("videos/stdout.mkv", Matroska());
  work.WriteFile("videos/stderr.mkv", Matroska());

  Measured run = RunMeasured(work, {"list", "--json"}, work.Join("videos"), tools.Join("bin"));
  EXPECT_EQ(run.status, 0) << run.err.substr(0, 2000);
  EXPECT_EQ(run.out, "");
  std::vector<json> lines = parseLines(run.err);
  ASSERT_EQ(lines.size(), 2U) << run.err.substr(0, 2000);
  std::vector<std::string> paths;
  for (const json& line : lines) {
    EXPECT_EQ(line["msg"], "exit status 3");
    paths.push_back(line["path"]);
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{work.Join("videos/stderr.mkv"),
                                             work.Join("videos/stdout.mkv")}));
  EXPECT_GT(run.peak_kib, 0);
  EXPECT_LT(run.peak_kib, 64 * 1024) << "peak resident set in KiB";
}

// Videos wait for their tool on threads of their own, one per tool slot (a
// slot per hardware thread), while the image workers (as many, the cache
// being warm) go on; the walk is the main thread's. No thread is started per
// tool run, none waits in line for a slot, and a list needs no thread for
// ending signals (it leaves no file behind).
TEST(ToolThreadsE2eTest, AListRunsOnWorkersToolSlotsAndTheWalkAlone) {
  TempDir work;
  TempDir tools;
  InstallStub(
      tools, "bin", "ffprobe",
      {{"stdout", "streams_stream_0_width=4\nstreams_stream_0_height=3\n"}, {"sleep_ms", "40"}});
  for (int i = 0; i < 24; ++i) {
    work.WriteFile("videos/clip" + std::to_string(i) + ".mkv", Matroska());
    work.WriteFile("videos/image" + std::to_string(i) + ".png", Png(3, 2));
  }

  Measured run = RunMeasured(work, {"list", "--json"}, work.Join("videos"), tools.Join("bin"));
  EXPECT_EQ(run.status, 0) << run.err.substr(0, 2000);
  EXPECT_EQ(parseLines(run.out).size(), 48U) << run.err.substr(0, 2000);
  const long hardware = std::max(1L, static_cast<long>(std::thread::hardware_concurrency()));
  EXPECT_GT(run.peak_threads, hardware) << "the tool threads were never seen";
  EXPECT_LE(run.peak_threads, 2 * hardware + 1);
}

// Tools that send signals where a tool may: to their own process group (the
// clean-up of a wrapper script, kill 0 on its way out) or to their parent.
// Whatever they send, a tool that prints a size and exits 0 has its video
// measured; one that kills its parent loses its run, which says so.
TEST(ToolSignalsE2eTest, AToolThatSignalsItsGroupOrItsParentIsMeasured) {
  const std::string size = "printf 'streams_stream_0_width=4\nstreams_stream_0_height=3\n'";
  struct Row {
    std::string name;
    std::string body;     // of the shell script that stands for ffprobe
    std::string error{};  // of each video, when the run is lost
  };
  const std::vector<Row> rows = {
      {"a wrapper that kills its group on its way out",
       "trap 'trap \"\" TERM; kill 0' EXIT\nsleep 60 &\n'@stub@' \"$@\""},
      {"TERM to its group, then exit 0", "trap '' TERM\n" + size + "\nkill -TERM 0\nexit 0"},
      {"its parent stopped, then exit 0", size + "\nkill -STOP $PPID\nexit 0"},
      {"every signal it may send its parent, then exit 0",
       size + "\nfor s in HUP INT QUIT USR1 USR2 ALRM TERM PIPE TSTP TTIN TTOU VTALRM PROF XCPU "
              "XFSZ; do kill -$s $PPID; done\nexit 0"},
      {"its parent killed, then exit 0", size + "\nkill -KILL $PPID\nexit 0",
       "its keeper process was killed (signal: killed)"},
  };
  constexpr int kVideos = 6;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir work;
    TempDir tools;
    const std::string stub =
        InstallStub(tools, "stub", "ffprobe",
                    {{"stdout", "streams_stream_0_width=4\nstreams_stream_0_height=3\n"}});
    std::string body = row.body;
    if (const auto at = body.find("@stub@"); at != std::string::npos) {
      body.replace(at, 6, stub);
    }
    tools.WriteFile("bin/ffprobe", "#!/bin/sh\n" + body + "\n");
    ASSERT_EQ(chmod(tools.Join("bin/ffprobe").c_str(), 0755), 0);
    for (int i = 0; i < kVideos; ++i) {
      work.WriteFile("videos/clip" + std::to_string(i) + ".mkv", Matroska());
    }
    testing::RunOptions options = inDir(work.Join("videos"));
    options.env = {{"PATH", tools.Join("bin")}};
    e2e::Run run = RunJSON("list", {}, options);
    EXPECT_EQ(run.result.status, 0);
    if (row.error.empty()) {
      EXPECT_EQ(run.result.err, "");
      ASSERT_EQ(run.out.size(), static_cast<std::size_t>(kVideos)) << run.result.err;
      for (const json& line : run.out) {
        EXPECT_EQ(line["width"], 4);
        EXPECT_EQ(line["height"], 3);
      }
    } else {
      EXPECT_EQ(run.result.out, "");
      ASSERT_EQ(run.err.size(), static_cast<std::size_t>(kVideos)) << run.result.err;
      for (const json& line : run.err) {
        EXPECT_EQ(line["msg"], "run " + tools.Join("bin/ffprobe") + ": " + row.error);
      }
    }
  }
}

}  // namespace
}  // namespace tarvex::e2e
