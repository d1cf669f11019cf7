/*
 * Feeds JSON text to New and checks either the decoded Config or the error message. The failures
 * come in a fixed order: text that does not decode, no platforms, no version, a malformed version.
 * Later faults stay hidden behind earlier ones, so a document must be good up to the point it is
 * meant to fail at. The version tests get such a document from withVersion.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvex::config {
namespace {

// The version goes in as raw JSON, so the caller brings the quotes. With them 2.1 becomes a string
// member; without them it is a number, which fails to decode.
std::string withVersion(const std::string& version) {
  return R"({"platforms": ["linux_amd64"], "version": )" + version + "}";
}

TEST(ConfigTest, EmbeddedDocumentPasses) {
  EXPECT_EQ(EmbeddedDocument().size(), 126u);
  auto config = New(EmbeddedDocument());
  // Stops the test on failure, because the next line reads through both the result and the pointer
  // inside it.
  ASSERT_TRUE(config.has_value()) << config.error().Message();
  const Config& c = **config;
  EXPECT_EQ(c.Version, "2.0.0");
  EXPECT_EQ(c.Platforms, (std::vector<std::string>{"windows_amd64", "darwin_amd64", "darwin_arm64",
                                                   "linux_amd64"}));
  EXPECT_EQ(c.Name, "tarvex");
  EXPECT_EQ(c.Tagline,
            "A simple command-line utility that appends dimensions to image and video filenames");
  EXPECT_FALSE(c.Url.empty());
  EXPECT_FALSE(c.Support.empty());
  EXPECT_FALSE(c.Email.empty());
  EXPECT_FALSE(c.Author.empty());
}

TEST(ConfigTest, ValidVersionsPass) {
  // One to three numbers are enough, but in this list a pre-release or build suffix follows all
  // three. A build part may start with zeros, as in 1.0.0+001, whereas the numeric pre-release
  // part 01 is refused below.
  for (const char* version : {"2", "2.1", "2.0.0", "2.0.0-rc.1", "2.0.0-0.3.7", "2.0.0+build.7",
                              "2.0.0-beta+exp.sha.5114f85", "0.0.0", "10.20.30", "1.0.0-alpha-1",
                              "1.0.0+001", "1.0.0-x-y.0"}) {
    SCOPED_TRACE(version);
    auto config = New(withVersion(std::string("\"") + version + "\""));
    ASSERT_TRUE(config.has_value()) << config.error().Message();
    EXPECT_EQ((*config)->Version, version);  // never rewritten
  }
}

TEST(ConfigTest, InvalidVersionsFailWithTheQuotedText) {
  struct Case {
    const char* json;  // as written in the document
    const char* message;
  };
  const Case cases[] = {
      {R"("2.0.0.0")", R"(config.json: invalid version "2.0.0.0")"},
      {R"("02.0.0")", R"(config.json: invalid version "02.0.0")"},
      {R"("2.00.0")", R"(config.json: invalid version "2.00.0")"},
      {R"("2.0-rc1")", R"(config.json: invalid version "2.0-rc1")"},
      {R"("2-rc1")", R"(config.json: invalid version "2-rc1")"},
      {R"("2.0+b")", R"(config.json: invalid version "2.0+b")"},
      {R"("2.0.0-01")", R"(config.json: invalid version "2.0.0-01")"},
      {R"("2.0.0-")", R"(config.json: invalid version "2.0.0-")"},
      {R"("2.0.0+")", R"(config.json: invalid version "2.0.0+")"},
      {R"("2.0.0-rc..1")", R"(config.json: invalid version "2.0.0-rc..1")"},
      {R"("2.0.0+a..b")", R"(config.json: invalid version "2.0.0+a..b")"},
      {R"("2.0.0-rc_1")", R"(config.json: invalid version "2.0.0-rc_1")"},
      {R"("2.0.0 ")", R"(config.json: invalid version "2.0.0 ")"},
      {R"(" 2.0.0")", R"(config.json: invalid version " 2.0.0")"},
      {R"("v2.0.0")", R"(config.json: invalid version "v2.0.0")"},
      {R"("2.")", R"(config.json: invalid version "2.")"},
      {R"("x")", R"(config.json: invalid version "x")"},
      // Escapes of a quoted text.
      {R"("2.0.0\n")", R"(config.json: invalid version "2.0.0\n")"},
      {R"("say \"2\"")", R"(config.json: invalid version "say \"2\"")"},
      {R"("a\\b\t\u0001")", R"(config.json: invalid version "a\\b\t\x01")"},
      {R"("é\u00a0")", R"(config.json: invalid version "é\u00a0")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto config = New(withVersion(c.json));
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().Message(), c.message);
  }
}

TEST(ConfigTest, FaultsAreReportedInCheckOrder) {
  struct Case {
    const char* document;
    const char* message;  // exact, or the beginning when prefix is set
    bool prefix;
  };
  // An empty object and a bare null both decode, then fail for want of platforms. A null platforms
  // member empties a list set before it, and a null or empty version counts as none. Text trailing
  // a complete object is a decoding fault, even though that object also lacks platforms.
  const Case cases[] = {
      {"", "parsing config.json: ", true},
      {"{", "parsing config.json: ", true},
      {R"({"version": "x"} trailing)", "parsing config.json: ", true},
      {R"({"version": 2})", "parsing config.json: ", true},
      {R"({"platforms": "linux_amd64", "version": "2.0.0"})", "parsing config.json: ", true},
      {R"({"platforms": [1], "version": "2.0.0"})", "parsing config.json: ", true},
      {R"({"name": true, "version": "2.0.0"})", "parsing config.json: ", true},
      {R"(["linux_amd64"])", "parsing config.json: ", true},
      // Decoding comes before everything else: the bad version type wins.
      {R"({"version": 2.0})", "parsing config.json: ", true},
      {"{}", "config.json: no platforms defined", false},
      {"null", "config.json: no platforms defined", false},
      {R"({"version": "2.0.0"})", "config.json: no platforms defined", false},
      {R"({"platforms": [], "version": "bad"})", "config.json: no platforms defined", false},
      {R"({"platforms": ["a"], "platforms": null, "version": "2.0.0"})",
       "config.json: no platforms defined", false},
      {R"({"platforms": ["a"]})", "config.json: no version defined", false},
      {R"({"platforms": ["a"], "version": ""})", "config.json: no version defined", false},
      {R"({"platforms": ["a"], "version": null})", "config.json: no version defined", false},
      {R"({"platforms": ["a"], "version": "2.0.0", "VERSION": "bad"})",
       R"(config.json: invalid version "bad")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    auto config = New(c.document);
    ASSERT_FALSE(config.has_value());
    // The reader's own wording follows the prefix and is not pinned; the size check only demands
    // that some text comes after it.
    if (c.prefix) {
      EXPECT_TRUE(config.error().Message().starts_with(c.message)) << config.error().Message();
      EXPECT_GT(config.error().Message().size(), std::string(c.message).size());
      ASSERT_NE(config.error().Cause(), nullptr);  // the reader's error is kept
    } else {
      EXPECT_EQ(config.error().Message(), c.message);
    }
  }
}

TEST(ConfigTest, MembersApplyWithoutRegardToCase) {
  // The unknown member with its nested array is skipped without an error, and the mixed spellings
  // reach the same fields as lower-case ones.
  auto config = New(R"({
    "PLATFORMS": [""],
    "Version": "3.1.4",
    "NAME": "dimmer",
    "url": "https://example.org",
    "TagLine": "short",
    "unknown": {"nested": [1, 2]},
    "support": null,
    "Author": "Ann Example",
    "eMail": "ann@example.org"
  })");
  ASSERT_TRUE(config.has_value()) << config.error().Message();
  const Config& c = **config;
  EXPECT_EQ(c.Platforms, std::vector<std::string>{""});  // entries are not examined
  EXPECT_EQ(c.Version, "3.1.4");
  EXPECT_EQ(c.Name, "dimmer");
  EXPECT_EQ(c.Url, "https://example.org");
  EXPECT_EQ(c.Tagline, "short");
  EXPECT_EQ(c.Support, Config{}.Support);  // null keeps the default
  EXPECT_EQ(c.Author, "Ann Example");
  EXPECT_EQ(c.Email, "ann@example.org");
}

TEST(ConfigTest, LaterMemberWins) {
  // Both spellings name one field and members apply in document order, so 2.0.0 overwrites 1.0.0.
  // The last of the check-order cases shows that validation looks at that final value.
  auto config = New(R"({"platforms": ["a"], "version": "1.0.0", "VERSION": "2.0.0"})");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ((*config)->Version, "2.0.0");
}

}  // namespace
}  // namespace tarvex::config
