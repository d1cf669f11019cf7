/*
 * Checks the colored text line piece by piece: its time, level, message, and the order and quoting
 * of its fields. Most tests go through formatTail, which formats an entry stamped with the current
 * time, verifies the bracketed time at the front and returns the rest for an exact comparison.
 * Others call the formatter's quoting helpers directly, step through nearby seconds to test the
 * time text, or append to a buffer that already holds something.
 */
#include <gtest/gtest.h>

#include "logger/formatter.hpp"
#include "logger/localtime.hpp"
#include "logger/timeformat.hpp"

namespace tarvex::logger {
namespace {

// The line after its "[time] " head, which is checked on the way.
std::string formatTail(int level, std::string message, Fields fields = {}) {
  Entry entry;
  entry.time = std::chrono::system_clock::now();
  entry.level = level;
  entry.message = std::move(message);
  entry.fields = std::move(fields);
  const Result<std::string> line = textFormatter{}.Format(entry);
  EXPECT_TRUE(line.has_value());
  // The expected head is built from the entry's own time, not from a second reading of the clock,
  // which could already show the next second.
  const std::string head = "[" + FormatTextTime(ToLocalTime(entry.time)) + "] ";
  EXPECT_EQ(line->substr(0, head.size()), head);
  return line->substr(head.size());
}

TEST(TextFormatter, InfoLineOfAListedFile) {
  const Fields fields = {{"command", std::string("list")},
                         {"path", std::string("/pics/photo.jpg")},
                         {"width", std::int64_t{640}},
                         {"height", std::int64_t{480}},
                         {"new_path", std::string("/pics/photo_640x480.jpg")}};
  // The size comes first and command last, although the fields were set in another order.
  EXPECT_EQ(formatTail(InfoLevel, "photo.jpg", fields),
            "\x1b[36mINFO \x1b[0m [photo.jpg] \x1b[36mwidth\x1b[0m=640 \x1b[36mheight\x1b[0m=480 "
            "\x1b[36mpath\x1b[0m=/pics/photo.jpg \x1b[36mnew_path\x1b[0m=/pics/photo_640x480.jpg "
            "\x1b[36mcommand\x1b[0m=list\n");
}

TEST(TextFormatter, ErrorLineUsesRedForLevelAndKeys) {
  const Fields fields = {{"command", std::string("move")}, {"path", std::string("a b.jpg")}};
  EXPECT_EQ(formatTail(ErrorLevel, "file name already contains dimensions", fields),
            "\x1b[31mERROR\x1b[0m [file name already contains dimensions] "
            "\x1b[31mpath\x1b[0m=\"a b.jpg\" \x1b[31mcommand\x1b[0m=move\n");
}

// INFO is padded to five characters so that messages line up with those of the other five-letter
// levels; WARNING and UNKNOWN are longer and are not cut. Numbers outside the known levels, on
// either side, give UNKNOWN in the color of INFO.
TEST(TextFormatter, HeadOfEveryLevel) {
  const struct {
    int level;
    std::string head;
  } cases[] = {
      {PanicLevel, "\x1b[31mPANIC\x1b[0m"}, {FatalLevel, "\x1b[31mFATAL\x1b[0m"},
      {ErrorLevel, "\x1b[31mERROR\x1b[0m"}, {WarningLevel, "\x1b[33mWARNING\x1b[0m"},
      {InfoLevel, "\x1b[36mINFO \x1b[0m"},  {DebugLevel, "\x1b[37mDEBUG\x1b[0m"},
      {TraceLevel, "\x1b[37mTRACE\x1b[0m"}, {7, "\x1b[36mUNKNOWN\x1b[0m"},
      {-1, "\x1b[36mUNKNOWN\x1b[0m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatTail(c.level, "m"), c.head + " [m]\n") << c.level;
  }
}

TEST(TextFormatter, MessageLosesOneTrailingLineFeedAndEscapesControls) {
  const struct {
    std::string message;
    std::string shown;
  } cases[] = {
      {"photo.jpg\n", "[photo.jpg]"},
      {"photo.jpg\n\n", "[photo.jpg\\n]"},
      {"a\nb", "[a\\nb]"},
      // A name can neither split the line nor drive the terminal.
      {"x\x1b]0;title\x07\x1b[2J.jpg", "[x\\x1b]0;title\\a\\x1b[2J.jpg]"},
      {"del\x7f c1\xc2\x9b tab\t", "[del\\x7f c1\\u009b tab\\t]"},
      // A raw byte that an 8-bit terminal reads as a C1 control, in a name
      // and in an error's text that shows a path.
      {"x\x9b"
       "2J.png",
       "[x\\x9b2J.png]"},
      {"open /p/\x85\x9b: denied", "[open /p/\\x85\\x9b: denied]"},
      // Printable text stays, non-ASCII letters and invalid bytes included.
      {"Ölfarbe \xe6\x97\xa5 \xff.jpg", "[Ölfarbe \xe6\x97\xa5 \xff.jpg]"},
      {"", "[]"},
      {"\n", "[]"},
      {"quote \" and \\ stay", "[quote \" and \\ stay]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatTail(ErrorLevel, c.message), "\x1b[31mERROR\x1b[0m " + c.shown + "\n")
        << c.message;
  }
}

TEST(TextFormatter, KeyOrder) {
  const Fields fields = {{"zeta", std::string("z")},  {"command", std::string("list")},
                         {"path", std::string("p")},  {"width", std::int64_t{1}},
                         {"height", std::int64_t{2}}, {"new_path", std::string("n")},
                         {"alpha", std::string("a")}, {"Zulu", std::string("Z")}};
  // width, height, path, new_path and command as far as present, then the
  // others in ascending byte order.
  EXPECT_EQ(formatTail(InfoLevel, "m", fields),
            "\x1b[36mINFO \x1b[0m [m] \x1b[36mwidth\x1b[0m=1 \x1b[36mheight\x1b[0m=2 "
            "\x1b[36mpath\x1b[0m=p \x1b[36mnew_path\x1b[0m=n \x1b[36mcommand\x1b[0m=list "
            "\x1b[36mZulu\x1b[0m=Z \x1b[36malpha\x1b[0m=a \x1b[36mzeta\x1b[0m=z\n");
  // The preferred keys that are absent leave no gap, and b follows path directly.
  EXPECT_EQ(formatTail(InfoLevel, "m", {{"path", std::string("p")}, {"b", std::int64_t{0}}}),
            "\x1b[36mINFO \x1b[0m [m] \x1b[36mpath\x1b[0m=p \x1b[36mb\x1b[0m=0\n");
}

// The empty value is not shown as a pair of quotes; with path last, the line feed follows the
// equals sign directly.
TEST(TextFormatter, EmptyValueLeavesNothingAfterTheEqualsSign) {
  EXPECT_EQ(formatTail(InfoLevel, "x", {{"path", std::string()}, {"width", std::int64_t{3}}}),
            "\x1b[36mINFO \x1b[0m [x] \x1b[36mwidth\x1b[0m=3 \x1b[36mpath\x1b[0m=\n");
}

TEST(TextFormatter, ValueQuoting) {
  const struct {
    Value value;
    std::string want;
  } cases[] = {
      {std::string("list"), "list"},
      {std::int64_t{640}, "640"},
      {std::int64_t{-3}, "-3"},
      {std::string(""), ""},
      {std::string("a-z.A_Z/0^9+x@y"), "a-z.A_Z/0^9+x@y"},
      {std::string("a b"), "\"a b\""},
      {std::string("C:\\Pics\\photo.jpg"), "\"C:\\\\Pics\\\\photo.jpg\""},
      {std::string("say \"hi\""), "\"say \\\"hi\\\"\""},
      {std::string("caf\xc3\xa9.jpg"), "\"caf\xc3\xa9.jpg\""},
      {std::string("\xe6\x97\xa5\xe6\x9c\xac.png"), "\"\xe6\x97\xa5\xe6\x9c\xac.png\""},
      {std::string("\xf0\x9f\x98\x80"), "\"\xf0\x9f\x98\x80\""},
      {std::string("a\tb"), "\"a\\tb\""},
      {std::string("\a\b\f\n\r\v"), "\"\\a\\b\\f\\n\\r\\v\""},
      {std::string("\x01\x1b\x7f", 3), "\"\\x01\\x1b\\x7f\""},
      {std::string("\x00", 1), "\"\\x00\""},
      {std::string("bad\xff\xc3"), "\"bad\\xff\\xc3\""},
      {std::string("\xc2\x85"), "\"\\u0085\""},                         // C1 control
      {std::string("nb\xc2\xa0sp"), "\"nb\\u00a0sp\""},                 // no-break space
      {std::string("soft\xc2\xad"), "\"soft\\u00ad\""},                 // soft hyphen
      {std::string("\xe2\x80\xa8\xe2\x80\xa9"), "\"\\u2028\\u2029\""},  // separators
      {std::string("\xef\xbb\xbf"), "\"\\ufeff\""},                     // byte order mark
      {std::string("\xee\x80\x80"), "\"\\ue000\""},                     // private use
      {std::string("\xf3\xb0\x80\x80"), "\"\\U000f0000\""},             // private use plane
      {std::string("\xef\xbf\xbe"), "\"\\ufffe\""},                     // noncharacter
      {std::string("\xef\xbf\xbd"), "\"\xef\xbf\xbd\""},                // U+FFFD itself
      {Error::New("open x: no such file"), "\"open x: no such file\""},
  };
  // Each as the field of a line, which is how the program writes values.
  for (const auto& c : cases) {
    EXPECT_EQ(formatTail(InfoLevel, "m", {{"v", c.value}}),
              "\x1b[36mINFO \x1b[0m [m] \x1b[36mv\x1b[0m=" + c.want + "\n")
        << c.want;
    // The buffer starts with text in it to show that formatValue appends and does not overwrite.
    std::string out = "x=";
    textFormatter{}.formatValue(out, c.value);
    EXPECT_EQ(out, "x=" + c.want);
  }
}

// The empty string needs no quotes, and a printable letter outside ASCII does.
TEST(TextFormatter, NeedsQuoting) {
  const textFormatter f;
  EXPECT_FALSE(f.needsQuoting(""));
  EXPECT_FALSE(f.needsQuoting("IMG_0001.jpg"));
  EXPECT_TRUE(f.needsQuoting("a,b"));
  EXPECT_TRUE(f.needsQuoting("x:y"));
  EXPECT_TRUE(f.needsQuoting("\xc3\xa9"));
}

// The time text is kept for a second, one text for all threads: each line
// still shows its own second, across a boundary, within one, and going back.
TEST(TextFormatter, TimeTextFollowsTheSecond) {
  using namespace std::chrono_literals;
  // The base is cut to a whole second so that the offsets fall where intended: 999ms and 1000ms
  // lie on two sides of a boundary, while 1000ms to 1999ms share one second. -1ms belongs to the
  // second before the base, which rounding toward zero would miss. The jump of 86400s changes the
  // date, and the last 999ms returns to a second seen earlier.
  const auto base = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::chrono::system_clock::duration offsets[] = {
      999ms, 1000ms, 1001ms, 1999ms, 2s, -1ms, -1s, 0ms, 86400s, 999ms,
  };
  for (const auto offset : offsets) {
    Entry entry;
    entry.time = base + offset;
    entry.message = "m";
    const Result<std::string> line = textFormatter{}.Format(entry);
    ASSERT_TRUE(line.has_value());
    // 21 characters are the 19 of the date and time plus the two brackets.
    EXPECT_EQ(line->substr(0, 21), "[" + FormatTextTime(ToLocalTime(entry.time)) + "]")
        << offset.count();
  }
}

// AppendTo adds the same line as Format after what the buffer holds.
TEST(TextFormatter, AppendToAddsTheLineOfFormat) {
  // The time is left unset, since both calls format this same entry and so must show the same
  // head.
  Entry entry;
  entry.level = ErrorLevel;
  entry.message = "caf\xc3\xa9\tbar\n";
  entry.fields = {{"zeta", std::int64_t{-3}},
                  {"path", std::string("a b")},
                  {"alpha", Error::New("e: \"x\"")},
                  {"width", std::int64_t{640}}};
  const Result<std::string> line = textFormatter{}.Format(entry);
  ASSERT_TRUE(line.has_value());
  std::string out = "before|";
  ASSERT_TRUE(textFormatter{}.AppendTo(entry, out));
  // The text already in the buffer must survive, and the line must follow it with nothing in
  // between.
  EXPECT_EQ(out, "before|" + *line);
  // 22 skips the bracketed time and the space after it.
  EXPECT_EQ(line->substr(22),
            "\x1b[31mERROR\x1b[0m [caf\xc3\xa9\\tbar] \x1b[31mwidth\x1b[0m=640 "
            "\x1b[31mpath\x1b[0m=\"a b\" \x1b[31malpha\x1b[0m=\"e: \\\"x\\\"\" "
            "\x1b[31mzeta\x1b[0m=-3\n");
}

}  // namespace
}  // namespace tarvex::logger
