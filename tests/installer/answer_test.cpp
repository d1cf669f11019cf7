/*
 * Tests the two steps that turn typed input into menu choices: readAnswer takes one line from a
 * stream, and splitCharacters cuts it into UTF-8 characters. The cases fix what happens at line
 * ends, at the length limit, on a failing device and on bytes that are not valid UTF-8.
 */
#include "installer/answer.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace tarvex::installer {
namespace {

TEST(ReadAnswerTest, ReadsOneLine) {
  struct Row {
    std::string input;
    std::string answer;
    std::string rest;  // what stays unread
  };
  // A carriage return is dropped when it stands directly before the line feed, and then just one
  // of them; elsewhere it stays in the answer. The end of input closes a line as well, so an empty
  // stream is an empty answer and no error. Nothing behind the line feed may be consumed.
  const Row rows[] = {
      {"bd\n", "bd", ""},   {"bd\r\n", "bd", ""},   {"bd", "bd", ""},
      {"bd\r", "bd\r", ""}, {"b\rd\n", "b\rd", ""}, {"bd\r\r\n", "bd\r", ""},
      {"", "", ""},         {"\n", "", ""},         {"b\nd\n", "b", "d\n"},
  };
  for (const Row& row : rows) {
    std::istringstream in(row.input);
    auto answer = readAnswer(in);
    ASSERT_TRUE(answer) << row.input;
    EXPECT_EQ(*answer, row.answer);
    in.clear();
    std::string rest(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(rest, row.rest);
  }
}

TEST(ReadAnswerTest, AcceptsAtMost65535BytesBeforeTheLineFeed) {
  // The limit is the same whether a line feed or the end of input closes the line.
  for (const char* end : {"\n", ""}) {
    std::istringstream fits(std::string(MaxAnswerBytes, 'a') + end);
    auto answer = readAnswer(fits);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->size(), MaxAnswerBytes);

    std::istringstream over(std::string(MaxAnswerBytes + 1, 'a') + end);
    auto failed = readAnswer(over);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Message(), "answer too long: more than 65535 bytes");
  }
  // The carriage return is part of the line until the line feed drops it.
  std::istringstream with_cr(std::string(MaxAnswerBytes, 'a') + "\r\n");
  EXPECT_FALSE(readAnswer(with_cr));
}

// A stream whose device fails on the first read.
class BrokenBuffer : public std::streambuf {
 protected:
  // The standard input functions of istream catch this exception and set badbit. The result must
  // be an error, not the empty answer that a plain end of input gives.
  int_type underflow() override { throw std::runtime_error("device error"); }
};

TEST(ReadAnswerTest, AFailingStreamIsAReadError) {
  BrokenBuffer buffer;
  std::istream in(&buffer);
  auto answer = readAnswer(in);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Message(), "reading the answer failed");
}

TEST(SplitCharactersTest, DecodesUtf8AndKeepsStrayBytesApart) {
  struct Row {
    std::string answer;
    std::vector<std::string> characters;
  };
  // Bytes that form no valid sequence come back one by one, so the overlong pair gives two entries
  // and the surrogate three. Joined again, the pieces of each row equal the answer. Literals such
  // as "\xFF" "a" are split because the hex escape would otherwise take the a as another digit.
  const Row rows[] = {
      {"", {}},
      {"bd", {"b", "d"}},
      {"a\xC3\xA9z", {"a", "\xC3\xA9", "z"}},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", {"\xE2\x82\xAC", "\xF0\x9F\x98\x80"}},
      {"\xFF"
       "a",
       {"\xFF", "a"}},
      {"\xC3", {"\xC3"}},  // cut short
      {"\xC3"
       "a",
       {"\xC3", "a"}},                                         // no continuation
      {"\xC0\xAF", {"\xC0", "\xAF"}},                          // overlong
      {"\xED\xA0\x80", {"\xED", "\xA0", "\x80"}},              // surrogate
      {"\xF4\x90\x80\x80", {"\xF4", "\x90", "\x80", "\x80"}},  // past U+10FFFF
  };
  for (const Row& row : rows) {
    EXPECT_EQ(splitCharacters(row.answer), row.characters);
  }
}

}  // namespace
}  // namespace tarvex::installer
