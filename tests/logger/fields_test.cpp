#include "logger/fields.hpp"

#include <gtest/gtest.h>

namespace tarvex::logger {
namespace {

std::vector<std::string> keys(const Fields& fields) {
  std::vector<std::string> out;
  for (const auto& [key, value] : fields) {
    out.push_back(key);
  }
  return out;
}

// One entry per key, however the fields were put together: the first of
// two given at once wins, a later Set replaces the value in place, and the
// keys keep the order in which they were first set (the formats order them
// themselves).
TEST(FieldsTest, OneEntryPerKeyInTheOrderFirstSet) {
  Fields fields = {{"zeta", std::string("z")},
                   {"command", std::string("list")},
                   {"Zed", std::int64_t{1}},
                   {"command", std::string("later")},
                   {"\xc3\xa9", std::string("e")}};
  EXPECT_EQ(keys(fields), (std::vector<std::string>{"zeta", "command", "Zed", "\xc3\xa9"}));
  EXPECT_EQ(std::get<std::string>(fields.find("command")->second), "list");

  fields.Set("new_path", std::string("/a"));
  fields.Set("command", std::string("move"));
  fields.Set("a", std::int64_t{2});
  EXPECT_EQ(keys(fields),
            (std::vector<std::string>{"zeta", "command", "Zed", "\xc3\xa9", "new_path", "a"}));
  EXPECT_EQ(std::get<std::string>(fields.find("command")->second), "move");
  EXPECT_EQ(fields.find("missing"), fields.end());

  fields.Set("command", std::int64_t{7});
  EXPECT_EQ(fields.size(), 6U);
  EXPECT_EQ(std::get<std::int64_t>(fields.find("command")->second), 7);
}

}  // namespace
}  // namespace tarvex::logger
