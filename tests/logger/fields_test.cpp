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

// The formats rely on ascending byte order of the keys and on one entry
// per key, however the fields were put together.
TEST(FieldsTest, KeysStayInByteOrderOncePerKey) {
  Fields fields = {{"zeta", std::string("z")},
                   {"command", std::string("list")},
                   {"Zed", std::int64_t{1}},
                   {"command", std::string("later")},
                   {"\xc3\xa9", std::string("e")}};
  EXPECT_EQ(keys(fields), (std::vector<std::string>{"Zed", "command", "zeta", "\xc3\xa9"}));
  EXPECT_EQ(std::get<std::string>(fields.find("command")->second), "list");

  fields.Set("new_path", std::string("/a"));
  fields.Set("command", std::string("move"));
  fields.Set("a", std::int64_t{2});
  EXPECT_EQ(keys(fields),
            (std::vector<std::string>{"Zed", "a", "command", "new_path", "zeta", "\xc3\xa9"}));
  EXPECT_EQ(std::get<std::string>(fields.find("command")->second), "move");
  EXPECT_EQ(fields.find("missing"), fields.end());

  fields.Set("b", std::string("set"));
  fields.Set("command", std::int64_t{7});
  EXPECT_EQ(keys(fields),
            (std::vector<std::string>{"Zed", "a", "b", "command", "new_path", "zeta", "\xc3\xa9"}));
  EXPECT_EQ(std::get<std::int64_t>(fields.find("command")->second), 7);
}

}  // namespace
}  // namespace tarvex::logger
