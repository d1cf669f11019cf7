/*
 * Drives the logger through in-memory writers and checks which stream gets each line, what happens
 * when formatting or writing fails, and how a fatal call ends. The fixture gives the logger three
 * writers, for normal lines, for error lines and for reports of its own failures, and a callback
 * that records exit statuses. Text lines are compared without their time. Further tests cover many
 * threads at once, the joining of message values, a logger shared by several holders and a real
 * process exit.
 */
#include "logger/logger.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvex::logger {
namespace {

// Collects the lines written to it; can fail on demand and notices when two
// writes overlap.
class captureWriter : public console::Writer {
 public:
  Status Write(std::string_view bytes) override {
    // fetch_add gives the count before this call, so anything but zero means that another Write is
    // still running. The check stands outside the mutex, which would otherwise make the calls take
    // turns and hide the overlap.
    if (active_.fetch_add(1) != 0) {
      overlapped_ = true;
    }
    // Giving up the processor here widens the window in which a second, unserialized call would be
    // noticed.
    std::this_thread::yield();
    Status result;
    {
      std::lock_guard lock(mu_);
      // Failed writes count too, so a test can tell a line that was tried and lost from one that
      // was never tried.
      writes_++;
      if (failures_ > 0) {
        failures_--;
        result = Fail("disk full");
      } else {
        lines_.emplace_back(bytes);
      }
    }
    active_.fetch_sub(1);
    return result;
  }
  std::vector<std::string> lines() {
    // The copy is made under the lock, so the caller can walk through it without holding anything.
    std::lock_guard lock(mu_);
    return lines_;
  }
  void failNext(int n) {
    std::lock_guard lock(mu_);
    failures_ = n;
  }
  int writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }
  bool overlapped() const { return overlapped_; }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  int failures_ = 0;
  int writes_ = 0;
  std::atomic<int> active_{0};
  std::atomic<bool> overlapped_{false};
};

// The part of a text line after "[time] ".
std::string tail(const std::string& line) {
  // The first "] " ends the time, because the time text holds no bracket. A line without it comes
  // back whole, so a comparison that fails shows all of it.
  const auto pos = line.find("] ");
  return pos == std::string::npos ? line : line.substr(pos + 2);
}

class LoggerTest : public ::testing::Test {
 protected:
  // Members are initialized in the order of declaration, so the writers and exits must stand
  // before log, whose initializer uses them. The callback only records the status, which means
  // that Fatal returns here and the test can go on to look at the streams.
  std::shared_ptr<captureWriter> out = std::make_shared<captureWriter>();
  std::shared_ptr<captureWriter> err = std::make_shared<captureWriter>();
  std::shared_ptr<captureWriter> direct = std::make_shared<captureWriter>();
  std::vector<int> exits;
  std::shared_ptr<Logger> log = Logger::NewWithWriters(
      out, err, [this](int status) { exits.push_back(status); }, direct);
};

TEST_F(LoggerTest, LevelsGoToTheirStreams) {
  log->InfoWithFields(Fields{}, "a.jpg");
  log->Error(Error::New("stat x: no such file"));
  ASSERT_EQ(out->lines().size(), 1u);
  EXPECT_EQ(tail(out->lines()[0]), "\x1b[36mINFO \x1b[0m [a.jpg]\n");
  ASSERT_EQ(err->lines().size(), 1u);
  EXPECT_EQ(tail(err->lines()[0]), "\x1b[31mERROR\x1b[0m [stat x: no such file]\n");
  EXPECT_TRUE(direct->lines().empty());
  EXPECT_TRUE(exits.empty());
}

TEST_F(LoggerTest, WithFieldsCopiesTheCallersFields) {
  Fields fields = {{"command", std::string("copy")}, {"width", std::int64_t{10}}};
  const Fields before = fields;
  log->InfoWithFields(fields, "b.png");
  log->ErrorWithFields(fields, Error::New("copy failed"));
  EXPECT_EQ(fields.size(), before.size());
  // The fields were given with command first, yet width leads: the formatter picks the order, and
  // the caller's object is left as it was.
  EXPECT_EQ(tail(out->lines().at(0)),
            "\x1b[36mINFO \x1b[0m [b.png] \x1b[36mwidth\x1b[0m=10 \x1b[36mcommand\x1b[0m=copy\n");
  EXPECT_EQ(
      tail(err->lines().at(0)),
      "\x1b[31mERROR\x1b[0m [copy failed] \x1b[31mwidth\x1b[0m=10 \x1b[31mcommand\x1b[0m=copy\n");
}

// Fields handed over as an rvalue go into the line as they are, and the line
// is the same as with copied ones.
TEST_F(LoggerTest, WithFieldsTakesMovedFields) {
  const Fields fields = {{"command", std::string("copy")},
                         {"path", std::string("/p/a b.png")},
                         {"width", std::int64_t{10}}};
  // Each pair logs the same content twice, first from the const object and then from a temporary
  // copy that the logger may take apart. Only the tails are compared, since the clock can pass
  // into the next second between two calls.
  log->InfoWithFields(fields, std::string("b.png"));
  log->InfoWithFields(Fields(fields), std::string("b.png"));
  log->ErrorWithFields(fields, Error::New("copy failed"));
  log->ErrorWithFields(Fields(fields), Error::New("copy failed"));
  ASSERT_EQ(out->lines().size(), 2u);
  ASSERT_EQ(err->lines().size(), 2u);
  EXPECT_EQ(tail(out->lines()[0]), tail(out->lines()[1]));
  EXPECT_EQ(tail(err->lines()[0]), tail(err->lines()[1]));
  EXPECT_EQ(tail(out->lines()[1]),
            "\x1b[36mINFO \x1b[0m [b.png] \x1b[36mwidth\x1b[0m=10 \x1b[36mpath\x1b[0m=\"/p/a "
            "b.png\" \x1b[36mcommand\x1b[0m=copy\n");
}

TEST_F(LoggerTest, FatalWritesThenExitsWithOne) {
  log->Fatal(Error::New("invalid config"));
  ASSERT_EQ(err->lines().size(), 1u);
  EXPECT_EQ(tail(err->lines()[0]), "\x1b[31mFATAL\x1b[0m [invalid config]\n");
  EXPECT_EQ(exits, (std::vector<int>{1}));
  EXPECT_TRUE(out->lines().empty());
}

// The line is lost, but the exit must still follow, and the cause goes to the third writer because
// the error stream has just failed.
TEST_F(LoggerTest, FatalExitsEvenWhenItsWriteFails) {
  err->failNext(1);
  log->Fatal("lost");
  EXPECT_TRUE(err->lines().empty());
  EXPECT_EQ(exits, (std::vector<int>{1}));
  EXPECT_EQ(direct->lines(), (std::vector<std::string>{"Failed to write to log: disk full\n"}));
}

TEST_F(LoggerTest, FailedWriteIsReportedAndTheNextLineIsTried) {
  out->failNext(1);
  log->InfoWithFields(Fields{}, "first");
  log->InfoWithFields(Fields{}, "second");
  // Two writes for two lines show that the failed line is not tried again; only the second one
  // arrives.
  EXPECT_EQ(out->writes(), 2);
  ASSERT_EQ(out->lines().size(), 1u);
  EXPECT_EQ(tail(out->lines()[0]), "\x1b[36mINFO \x1b[0m [second]\n");
  EXPECT_EQ(direct->lines(), (std::vector<std::string>{"Failed to write to log: disk full\n"}));
}

// Fails on every entry, so the logger's handling of a formatter error can be seen without having
// to find fields that cannot be formatted.
class failingFormatter : public Formatter {
 public:
  Result<std::string> Format(const Entry&) const override {
    return Fail("failed to marshal fields to JSON, bad value");
  }
};

TEST_F(LoggerTest, FormatterErrorDropsTheLine) {
  log->SetFormatter(std::make_shared<failingFormatter>());
  log->Error("x");
  // Nothing reaches the error stream, not even a partial line; the formatter's text appears only
  // in the report.
  EXPECT_TRUE(err->lines().empty());
  EXPECT_EQ(direct->lines(),
            (std::vector<std::string>{
                "Failed to format entry: failed to marshal fields to JSON, bad value\n"}));
}

TEST_F(LoggerTest, JSONFormatterOnBothStreams) {
  log->SetJSONFormatter();
  log->InfoWithFields({{"width", std::int64_t{1}}}, "a\n");
  log->Error(Error::New("e"));
  ASSERT_EQ(out->lines().size(), 1u);
  ASSERT_EQ(err->lines().size(), 1u);
  // rfind with position 0 can match only at the start, so a result of 0 means that the line begins
  // with this text. The time after it varies and is left out.
  EXPECT_EQ(out->lines()[0].rfind("{\"level\":\"info\",\"msg\":\"a\\n\",\"time\":\"", 0), 0u);
  // The expected end is 13 characters long, and its first quote closes the time string.
  EXPECT_EQ(out->lines()[0].substr(out->lines()[0].size() - 13), "\",\"width\":1}\n");
  EXPECT_EQ(err->lines()[0].rfind("{\"level\":\"error\",\"msg\":\"e\",\"time\":\"", 0), 0u);
  // Going back to text shows that the formatter can be changed between lines on a logger already
  // in use.
  log->SetTextFormatter();
  log->InfoWithFields(Fields{}, "t");
  EXPECT_EQ(tail(out->lines().at(1)), "\x1b[36mINFO \x1b[0m [t]\n");
}

// Eight threads log 200 lines each, even indexes to out and odd ones to err. Every line carries
// its thread in width and its index in height, so each of the 1600 lines can be identified
// afterwards.
TEST_F(LoggerTest, ConcurrentLinesNeverMix) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i) {
        const Fields fields = {{"command", std::string("list")},
                               {"width", std::int64_t{t}},
                               {"height", std::int64_t{i}}};
        if (i % 2 == 0) {
          log->InfoWithFields(fields, "file");
        } else {
          log->ErrorWithFields(fields, Error::New("failure"));
        }
      }
    });
  }
  // All threads must have ended before the lines are examined, or some could still be on their
  // way.
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_FALSE(out->overlapped());
  EXPECT_FALSE(err->overlapped());
  // One slot for each line: thread 2 with index 5 lands in 2 * 200 + 5 = 405.
  std::vector<int> seen(kThreads * kLines, 0);
  for (auto* w : {out.get(), err.get()}) {
    for (const std::string& line : w->lines()) {
      const std::string t = tail(line);
      const bool info = w == out.get();
      const std::string c = info ? "36" : "31";
      const std::string head =
          info ? "\x1b[36mINFO \x1b[0m [file] " : "\x1b[31mERROR\x1b[0m [failure] ";
      ASSERT_EQ(t.rfind(head, 0), 0u) << line;
      int thread = -1;
      int index = -1;
      // The fields are logged with command first, but the pattern follows the order of the text
      // formatter, with command last. sscanf returns 2 once both numbers have been read.
      const std::string fmt = "\x1b[" + c + "mwidth\x1b[0m=%d \x1b[" + c +
                              "mheight\x1b[0m=%d \x1b[" + c + "mcommand\x1b[0m=list\n";
      ASSERT_EQ(std::sscanf(t.c_str() + head.size(), fmt.c_str(), &thread, &index), 2) << line;
      ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
      // This has to come before the numbers are used as an index into seen, and it stops the test
      // on a garbled value.
      ASSERT_TRUE(thread >= 0 && thread < kThreads && index >= 0 && index < kLines) << line;
      EXPECT_EQ(index % 2 == 0, info) << line;
      seen[static_cast<std::size_t>(thread * kLines + index)]++;
    }
  }
  // A lost line would leave 0 in its slot, and one written twice would leave 2.
  for (int count : seen) {
    ASSERT_EQ(count, 1);
  }
}

TEST(MessageOf, JoinsValues) {
  const Error e1 = Error::New("x");
  const Error e2 = Error::New("y");
  const struct {
    std::vector<Value> values;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{std::string("photo.jpg\n")}, "photo.jpg\n"},
      {{e1}, "x"},
      {{std::string("a"), std::string("b")}, "ab"},
      {{std::int64_t{1}, std::int64_t{-2}}, "1 -2"},
      {{std::string("a"), std::int64_t{1}, std::string("b")}, "a1b"},
      {{e1, e2, std::int64_t{3}}, "x y 3"},
      {{std::string("n="), std::int64_t{3}, e1}, "n=3 x"},
  };
  // A space goes between two neighbours only when neither is a string. So 1 and -2 give "1 -2",
  // while "n=", 3 and an error x give "n=3 x". A line feed inside a string is kept.
  for (const auto& c : cases) {
    EXPECT_EQ(MessageOf(c.values), c.want) << c.want;
  }
}

// Records holding the same logger write to its one output, in the order
// written, and keep it alive after the caller lets go of it.
TEST(HasLogger, LinesThroughEveryHolderReachTheSharedLoggersOutput) {
  auto out = std::make_shared<captureWriter>();
  auto err = std::make_shared<captureWriter>();
  auto shared = Logger::NewWithWriters(out, err, [](int) {});
  HasLogger first;
  HasLogger second;
  first.SetLogger(shared);
  second.SetLogger(shared);
  // From here on only the two holders own the logger; without their shares the calls below would
  // have nothing to write to.
  shared.reset();
  first.GetLogger().InfoWithFields(Fields{{"path", std::string("a.jpg")}}, "one");
  second.GetLogger().ErrorWithFields(Fields{}, Error::New("two"));
  first.GetLogger().InfoWithFields(Fields{}, "three");
  ASSERT_EQ(out->lines().size(), 2u);
  EXPECT_EQ(tail(out->lines()[0]), "\x1b[36mINFO \x1b[0m [one] \x1b[36mpath\x1b[0m=a.jpg\n");
  EXPECT_EQ(tail(out->lines()[1]), "\x1b[36mINFO \x1b[0m [three]\n");
  ASSERT_EQ(err->lines().size(), 1u);
  EXPECT_EQ(tail(err->lines()[0]), "\x1b[31mERROR\x1b[0m [two]\n");
}

// The statement runs in a child process, with a logger that really exits. If Fatal returned, the
// statement would run to its end and the check would fail. The pattern is matched against the
// child's standard error, and its .* spans the color reset between the level and the bracket.
TEST(LoggerDeathTest, FatalEndsTheProcessWithStatusOne) {
  EXPECT_EXIT(
      {
        auto log = New();
        log->Fatal("config is invalid");
        std::fprintf(stderr, "still running\n");
      },
      ::testing::ExitedWithCode(1), "FATAL.*\\[config is invalid\\]");
}

}  // namespace
}  // namespace tarvex::logger
