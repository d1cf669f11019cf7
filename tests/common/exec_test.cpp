#include "common/exec/exec.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "stubtool/stub.hpp"
#include "support/program.hpp"
#include "support/tempdir.hpp"

namespace tarvex::exec {
namespace {

using std::chrono::milliseconds;
using testing::InstallStub;
using testing::StubScript;
using testing::TempDir;

class ExecTest : public ::testing::Test {
 protected:
  std::string Stub(const StubScript& script, std::string_view name = "tool") {
    return InstallStub(dir_, "", name, script);
  }
  // Runs with a generous guard so that a fault cannot hang the suite.
  Outcome MustRun(Request request) {
    if (!request.timeout) {
      request.timeout = milliseconds(120000);
    }
    auto outcome = exec::Run(request);
    EXPECT_TRUE(outcome.has_value()) << outcome.error().Message();
    return outcome ? *outcome : Outcome{};
  }

  TempDir dir_;
};

TEST_F(ExecTest, CollectsBothStreamsAndTheExitStatus) {
  std::string out = std::string("width\r\nheight\0tail", 18);
  std::string program = Stub({{"stdout", out}, {"stderr", "trouble\n"}, {"exit", "3"}});

  Outcome outcome = MustRun({.program = program});
  EXPECT_EQ(outcome.out, out);
  EXPECT_EQ(outcome.err, "trouble\n");
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_FALSE(outcome.timed_out);

  auto result = ExecTimeout(30, program, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "exit status 3");
}

TEST_F(ExecTest, ExecTimeoutGivesStandardOutputByteForByte) {
  std::string out = std::string("1920\r\n1080\n\0\xff", 13);
  std::string program = Stub({{"stdout", out}, {"stderr", "never shown"}});
  auto result = ExecTimeout(30, program, {"-s"});
  ASSERT_TRUE(result.has_value()) << result.error().Message();
  EXPECT_EQ(*result, out);
}

// A program that fills its error pipe while we wait on its output (or the
// other way round) must not stall.
TEST_F(ExecTest, DrainsLargeOutputOnBothStreamsAtOnce) {
  std::string program = Stub({{"stderr_bytes", "1500000"}, {"stdout_bytes", "2500000"}});
  Outcome outcome = MustRun({.program = program});
  EXPECT_EQ(outcome.out.size(), 2500000U);
  EXPECT_EQ(outcome.err.size(), 1500000U);
  EXPECT_EQ(outcome.out.find_first_not_of('o'), std::string::npos);
}

// What a program prints beyond the bounds is read (it never blocks on a full
// pipe) but not kept.
TEST_F(ExecTest, KeepsOutputOnlyUpToItsBounds) {
  std::string program =
      Stub({{"stdout", "first\n"}, {"stdout_bytes", "3000000"}, {"stderr_bytes", "2000000"}});
  struct Row {
    std::optional<std::size_t> max_out, max_err;
    std::size_t out_size, err_size;
  };
  const Row rows[] = {
      {1 << 20, 0, 1 << 20, 0},
      {6, 4096, 6, 4096},
      {0, std::nullopt, 0, 2000000},
      {std::nullopt, 1, 3000006, 1},
  };
  for (const Row& row : rows) {
    Outcome outcome = MustRun({.program = program, .max_out = row.max_out, .max_err = row.max_err});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out.size(), row.out_size);
    EXPECT_EQ(outcome.err.size(), row.err_size);
    EXPECT_EQ(outcome.out.substr(0, 6), std::string("first\n").substr(0, row.out_size));
    EXPECT_EQ(outcome.out_total, 3000006U);
    // With max_err 0 standard error is the null device: nothing to count.
    EXPECT_EQ(outcome.err_total, row.max_err == std::optional<std::size_t>(0) ? 0U : 2000000U);
  }

  auto result = ExecTimeout(30, program, {});
  ASSERT_TRUE(result.has_value()) << result.error().Message();
  EXPECT_EQ(result->size(), MaxToolOutput);
  EXPECT_EQ(result->substr(0, 7), "first\no");
}

// A program that prints without end is read until the deadline ends it.
TEST_F(ExecTest, AFloodingProgramEndsAtTheDeadline) {
  for (const char* stream : {"stdout_flood", "stderr_flood"}) {
    SCOPED_TRACE(stream);
    std::string program = Stub({{stream, "1"}}, stream);
    auto outcome = exec::Run(
        {.program = program, .timeout = milliseconds(750), .max_out = 4096, .max_err = 16});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
    EXPECT_TRUE(outcome->timed_out);
    EXPECT_LE(outcome->out.size(), 4096U);
    EXPECT_LE(outcome->err.size(), 16U);
    EXPECT_GT(outcome->out_total + outcome->err_total, 0U);
  }
}

// Standard input is the null device; the environment and the working
// directory are this process's own.
TEST_F(ExecTest, InheritsTheEnvironmentAndTheWorkingDirectory) {
  std::string program =
      Stub({{"echo_stdin", "1"}, {"print_env", "TARVEX_EXEC_TEST"}, {"print_cwd", "1"}});
  dir_.MakeDir("work dir ü");
  const std::string work = dir_.Join("work dir ü");
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(testing::U8Path(work));
  Outcome outcome;
  {
    testing::ScopedEnv env("TARVEX_EXEC_TEST", "value ü 日本");
    outcome = MustRun({.program = program});
  }
  std::filesystem::current_path(old_cwd);
  auto newline = outcome.out.find('\n');
  ASSERT_NE(newline, std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.substr(0, newline), "value ü 日本");
  std::string cwd = outcome.out.substr(newline + 1);
  ASSERT_FALSE(cwd.empty());
  cwd.pop_back();
  EXPECT_TRUE(std::filesystem::equivalent(testing::U8Path(cwd), testing::U8Path(work))) << cwd;
}

TEST_F(ExecTest, ArgumentsArriveOneByOneWhateverTheyHold) {
  // The program's own folder has blanks and non-ASCII letters too.
  dir_.MakeDir("bin dir ü 日本");
  std::string record = dir_.Join("arguments.txt");
  std::string program = InstallStub(dir_, "bin dir ü 日本", "tool", {{"record", record}});
  const std::vector<std::string> args = {
      dir_.Join("video with blank \"quoted\" Ünïcødé 日本.mkv"),
      "",
      "a b\tc",
      "\"",
      "trailing backslash\\",
      "backslash before quote\\\"x",
      "two\\\\\"three",
      "plain",
      "\\\\server\\share\\a b",
      "%PATH% $HOME `x` ; & | < > ^",
  };
  Outcome outcome = MustRun({.program = program, .args = args});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  std::string expected;
  for (const auto& arg : args) {
    expected += arg + "\n";
  }
  EXPECT_EQ(dir_.ReadFile("arguments.txt"), expected);
}

TEST_F(ExecTest, DeadlineKillsTheProgramWhateverItPrinted) {
  std::string program = Stub({{"stdout", "1920\n1080\n"}, {"sleep_ms", "60000"}, {"exit", "0"}});
  auto started = std::chrono::steady_clock::now();
  auto outcome = exec::Run({.program = program, .timeout = milliseconds(500)});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
  EXPECT_TRUE(outcome->timed_out);

  auto result = ExecTimeout(1, program, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(ErrDeadlineExceeded));
  EXPECT_EQ(result.error().Message(), "context deadline exceeded");
  // Far below the program's own minute: the deadline ended both runs.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// A deadline that has passed by the time the program starts, or within
// milliseconds of it, reads as the deadline, never as a failure of the
// runner's own processes; each row is run again and again, to meet the
// moments at which the deadline may fall.
TEST_F(ExecTest, ADeadlineAtOnceIsTheDeadline) {
  std::string program = Stub({{"sleep_ms", "60000"}});
  for (int ms : {0, 1, 2, 5}) {
    SCOPED_TRACE("deadline " + std::to_string(ms) + " ms");
    for (int i = 0; i < 10; ++i) {
      auto outcome = exec::Run({.program = program, .timeout = milliseconds(ms)});
      ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
      EXPECT_TRUE(outcome->timed_out);
    }
  }
}

// A child of the program that keeps the output pipes open must neither
// outlive the deadline nor keep Run waiting for the end of its output.
TEST_F(ExecTest, DeadlineTakesTheWholeProcessTree) {
  for (std::string sleep : {"0", "60000"}) {
    SCOPED_TRACE("the program itself sleeps " + sleep + " ms");
    std::string program = Stub(
        {{"stdout", "partial"}, {"grandchild", "60000"}, {"sleep_ms", sleep}}, "tree-" + sleep);
    auto started = std::chrono::steady_clock::now();
    auto outcome = exec::Run({.program = program, .timeout = milliseconds(500)});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
    EXPECT_TRUE(outcome->timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  }
}

TEST_F(ExecTest, StartFailureNamesTheProgram) {
  std::string missing = dir_.Join("no such program");
  auto outcome = exec::Run({.program = missing});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_NE(outcome.error().Message().find(missing), std::string::npos)
      << outcome.error().Message();

  auto result = ExecTimeout(5, missing, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().Message().find(missing), std::string::npos);
  EXPECT_FALSE(result.error().Is(ErrDeadlineExceeded));
}

TEST_F(ExecTest, RefusesARelativeProgramPath) {
  auto outcome = exec::Run({.program = "relative/tool"});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_NE(outcome.error().Message().find("relative/tool"), std::string::npos);
}

class LookPathTest : public ExecTest {};

TEST_F(LookPathTest, FindsTheFirstAbsoluteEntryHoldingTheProgram) {
  dir_.MakeDir("empty");
  std::string first = InstallStub(dir_, "one", "ffprobe", {});
  InstallStub(dir_, "two", "ffprobe", {});
  std::string path = dir_.Join("empty") + testing::kPathListSeparator + dir_.Join("one") +
                     testing::kPathListSeparator + dir_.Join("two");
  testing::ScopedEnv env("PATH", path);
  auto found = LookPath("ffprobe");
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  EXPECT_TRUE(std::filesystem::equivalent(testing::U8Path(*found), testing::U8Path(first)))
      << *found;

  auto missing = LookPath("mediainfo");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().Message().find("\"mediainfo\""), std::string::npos);
}

// A program reachable only through the working directory or a relative entry
// of the search path does not count.
TEST_F(LookPathTest, IgnoresRelativeEntriesAndTheWorkingDirectory) {
  InstallStub(dir_, "", "ffprobe", {});
  InstallStub(dir_, "bin", "ffprobe", {});
  auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(testing::U8Path(dir_.Path()));
  {
    std::string path = std::string("bin") + testing::kPathListSeparator + "." +
                       testing::kPathListSeparator + testing::kPathListSeparator + "./bin";
    testing::ScopedEnv env("PATH", path);
    auto found = LookPath("ffprobe");
    EXPECT_FALSE(found.has_value()) << *found;
  }
  {
    testing::ScopedEnv env("PATH", std::nullopt);
    EXPECT_FALSE(LookPath("ffprobe").has_value());
  }
  std::filesystem::current_path(old_cwd);
}

TEST_F(LookPathTest, ExecTimeoutLooksUpABareName) {
  InstallStub(dir_, "bin", "exiftool", {{"stdout", "640\n480\n"}});
  testing::ScopedEnv env("PATH", dir_.Join("bin"));
  auto result = ExecTimeout(30, "exiftool", {"-s"});
  ASSERT_TRUE(result.has_value()) << result.error().Message();
  EXPECT_EQ(*result, "640\n480\n");
}

}  // namespace
}  // namespace tarvex::exec
