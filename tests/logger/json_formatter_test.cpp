/*
 * Compares whole JSON log lines, byte for byte, with the text expected for a level, a message and
 * a set of fields. The helper builds an entry stamped with the current time, formats it, and hands
 * back the line together with that time as a JSON string. The tests splice this string into their
 * expected text, so they hold at whatever moment and in whatever zone they run.
 */
#include <gtest/gtest.h>

#include "logger/formatter.hpp"
#include "logger/localtime.hpp"
#include "logger/timeformat.hpp"

namespace tarvex::logger {
namespace {

struct formatted {
  std::string line;
  std::string time;  // the JSON string of the entry's time, quotes included
};

formatted format(int level, std::string message, Fields fields = {}) {
  Entry entry;
  entry.time = std::chrono::system_clock::now();
  entry.level = level;
  entry.message = std::move(message);
  entry.fields = std::move(fields);
  // A failed Format is recorded but does not stop the test; the line is then empty and the
  // caller's comparison fails as well.
  const Result<std::string> line = jsonFormatter{}.Format(entry);
  EXPECT_TRUE(line.has_value());
  return {line.value_or(""), "\"" + FormatRFC3339(ToLocalTime(entry.time)) + "\""};
}

// The entry's own level, msg and time are sorted in among the fields, not put before them:
// new_path follows msg, and width follows time.
TEST(JSONFormatter, PerFileLineHasSortedKeys) {
  const Fields fields = {{"command", std::string("list")},
                         {"path", std::string("C:\\Pics\\a&b.jpg")},
                         {"width", std::int64_t{640}},
                         {"height", std::int64_t{480}},
                         {"new_path", std::string("C:\\Pics\\a&b_640x480.jpg")}};
  const formatted f = format(InfoLevel, "a&b.jpg", fields);
  EXPECT_EQ(f.line,
            "{\"command\":\"list\",\"height\":480,\"level\":\"info\",\"msg\":\"a\\u0026b.jpg\","
            "\"new_path\":\"C:\\\\Pics\\\\a\\u0026b_640x480.jpg\","
            "\"path\":\"C:\\\\Pics\\\\a\\u0026b.jpg\",\"time\":" +
                f.time + ",\"width\":640}\n");
}

TEST(JSONFormatter, PlainErrorLineHasLevelMsgTime) {
  const formatted f = format(ErrorLevel, "stat /nope: no such file or directory");
  EXPECT_EQ(f.line,
            "{\"level\":\"error\",\"msg\":\"stat /nope: no such file or directory\","
            "\"time\":" +
                f.time + "}\n");
}

TEST(JSONFormatter, MessageKeepsItsTrailingLineFeed) {
  const formatted f = format(FatalLevel, "<b>\xc3\xa9\n");
  EXPECT_EQ(f.line, "{\"level\":\"fatal\",\"msg\":\"\\u003cb\\u003e\xc3\xa9\\n\",\"time\":" +
                        f.time + "}\n");
}

// A field named like one of the entry's own members keeps its value under a "fields." prefix, and
// the sorting uses the new name. So fields.time comes before level, while x, which clashes with
// nothing, stays last.
TEST(JSONFormatter, ClashingFieldsMoveAside) {
  const formatted f = format(WarningLevel, "m",
                             {{"time", std::string("t")},
                              {"msg", std::int64_t{7}},
                              {"level", Error::New("boom")},
                              {"x", std::string("y")}});
  EXPECT_EQ(f.line,
            "{\"fields.level\":\"boom\",\"fields.msg\":7,\"fields.time\":\"t\",\"level\":"
            "\"warning\",\"msg\":\"m\",\"time\":" +
                f.time + ",\"x\":\"y\"}\n");
}

TEST(JSONFormatter, LevelNamesAndErrorValues) {
  const struct {
    int level;
    std::string name;
  } cases[] = {{PanicLevel, "panic"},     {FatalLevel, "fatal"}, {ErrorLevel, "error"},
               {WarningLevel, "warning"}, {InfoLevel, "info"},   {DebugLevel, "debug"},
               {TraceLevel, "trace"},     {42, "unknown"}};
  // 42 stands for a number outside the known levels, which still gives a full line. The empty
  // message keeps its msg member.
  for (const auto& c : cases) {
    const formatted f = format(c.level, "", {{"err", Error::New("a \"b\"")}});
    EXPECT_EQ(f.line, "{\"err\":\"a \\\"b\\\"\",\"level\":\"" + c.name +
                          "\",\"msg\":\"\",\"time\":" + f.time + "}\n");
  }
}

// The raw byte must be gone from both the message and the field value, since either could
// otherwise drive a terminal that shows the line.
TEST(JSONFormatter, NeverHoldsTheEscapeCharacter) {
  const formatted f = format(InfoLevel, "\x1b[31mred", {{"path", std::string("\x1b")}});
  EXPECT_EQ(f.line.find('\x1b'), std::string::npos);
  EXPECT_NE(f.line.find("\\u001b[31mred"), std::string::npos);
}

}  // namespace
}  // namespace tarvex::logger
