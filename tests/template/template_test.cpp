/*
 * Pins down how a template's text is filled: a known key in braces gives way to its value, and
 * everything else comes out unchanged.
 */
#include "template/template.hpp"

#include <gtest/gtest.h>

namespace tarvex::template_ {
namespace {

const std::map<std::string, std::string> kPhoto{
    {"name", "photo"}, {"extension", ".jpg"}, {"width", "640"}, {"height", "480"}};

TEST(TemplateTest, InsertFillsTheFourKeys) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Keys match exactly, so case and blanks count. A brace that opens no known key stays as text
  // and must not swallow a key after it: "{x{name}" gives "{xphoto".
  const Case cases[] = {
      {kDefault, "photo_640x480.jpg"},
      {"", ""},
      {"thumb.jpg", "thumb.jpg"},
      {"{width}-{width}{extension}", "640-640.jpg"},
      {"{date}-{name}{extension}", "{date}-photo.jpg"},
      {"{Name}{EXTENSION}", "{Name}{EXTENSION}"},
      {"{{name}}", "{photo}"},
      {"{name", "{name"},
      {"name}", "name}"},
      {"{}{ width}{name}{", "{}{ width}photo{"},
      {"{height}{width}", "480640"},
      {"{x{name}", "{xphoto"},
      {"a{name}b{width}c", "aphotob640c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(New(c.text)->Insert(kPhoto), c.want) << c.text;
    // The map and the struct overload must agree on every case.
    EXPECT_EQ(New(c.text)->Insert(Values{"photo", ".jpg", "640", "480"}), c.want) << c.text;
  }
}

TEST(TemplateTest, InsertedTextIsNotFilledAgain) {
  auto t = New(kDefault);
  auto values = kPhoto;
  // Replacing key by key, name before width, would give "640_640x480.jpg" here.
  values["name"] = "{width}";
  EXPECT_EQ(t->Insert(values), "{width}_640x480.jpg");
}

TEST(TemplateTest, InsertLeavesTheTemplateAsItWas) {
  auto t = New(kDefault);
  (void)t->Insert(kPhoto);
  EXPECT_EQ(t->String(), kDefault);
  EXPECT_EQ(t->Insert(std::map<std::string, std::string>{}), kDefault);
  // A key without a value keeps its braces; the unused "date" changes nothing.
  EXPECT_EQ(t->Insert(std::map<std::string, std::string>{{"name", "x"}, {"date", "y"}}),
            "x_{width}x{height}{extension}");
}

}  // namespace
}  // namespace tarvex::template_
