/*
 * Tests the Registry from ClassesRoot against the real Windows registry, and the texts SystemError
 * makes. The fixture tests write or delete through Registry, then look at the result through the
 * readback helpers, which call the system directly, so an error in Registry cannot hide itself.
 * They share one key, removed before and after each test.
 */
#include "registry/registry.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "registry/readback_windows.hpp"

namespace tarvex::registry {
namespace {

using testing::DeleteTree;
using testing::KeyExists;
using testing::ReadValue;
using testing::RegSz;

// Everything below this key in HKEY_CLASSES_ROOT is deleted by the tests, so the name must never
// match a key in real use.
const std::string kRoot = "tarvex-test-registry";

class RegistryTest : public ::testing::Test {
 protected:
  // Also clears what an aborted earlier run left behind, since its TearDown may not have run.
  void SetUp() override { DeleteTree(kRoot); }
  void TearDown() override { DeleteTree(kRoot); }
  Registry& registry = ClassesRoot();
};

TEST_F(RegistryTest, StoresTextValuesAsTerminatedUtf16) {
  // Neither kRoot nor "one" exists yet, so CreateKey has to create the missing parents too.
  auto key = registry.CreateKey(kRoot + "\\one\\two", KeyAllAccess);
  ASSERT_TRUE(key) << key.error().Message();
  // An empty name addresses the key's default value.
  ASSERT_TRUE(registry.SetString(*key, "", "caf\xC3\xA9 && more"));
  ASSERT_TRUE(registry.SetString(*key, "Icon", "\"C:\\Program Files\\t.exe\""));
  ASSERT_TRUE(registry.SetString(*key, "Empty", ""));
  registry.Close(*key);

  for (auto [name, text] : {std::pair<std::string, std::string>{"", "caf\xC3\xA9 && more"},
                            {"Icon", "\"C:\\Program Files\\t.exe\""},
                            {"Empty", ""}}) {
    auto value = ReadValue(kRoot + "\\one\\two", name);
    ASSERT_TRUE(value) << name;
    // The type is checked apart from the bytes, which would be the same for REG_EXPAND_SZ.
    EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ)) << name;
    // The stored length counts the terminating zero character.
    EXPECT_EQ(value->bytes, RegSz(text)) << name;
  }
}

TEST_F(RegistryTest, CreatingAnExistingKeyOpensItAndKeepsItsValues) {
  auto first = registry.CreateKey(kRoot, KeyAllAccess);
  ASSERT_TRUE(first);
  ASSERT_TRUE(registry.SetString(*first, "Kept", "old"));
  ASSERT_TRUE(registry.SetString(*first, "Replaced", "old"));
  registry.Close(*first);

  auto again = registry.CreateKey(kRoot, KeyAllAccess);
  ASSERT_TRUE(again) << again.error().Message();
  ASSERT_TRUE(registry.SetString(*again, "Replaced", "new"));
  registry.Close(*again);

  EXPECT_EQ(ReadValue(kRoot, "Kept")->bytes, RegSz("old"));
  EXPECT_EQ(ReadValue(kRoot, "Replaced")->bytes, RegSz("new"));
}

TEST_F(RegistryTest, DeletesKeysAndReportsTheSystemErrorForMissingOnes) {
  auto key = registry.CreateKey(kRoot + "\\leaf", KeyAllAccess);
  ASSERT_TRUE(key);
  registry.Close(*key);

  ASSERT_TRUE(registry.DeleteKey(kRoot + "\\leaf"));
  EXPECT_FALSE(KeyExists(kRoot + "\\leaf"));
  // Deleting the leaf must leave its parent in place.
  EXPECT_TRUE(KeyExists(kRoot));

  auto missing = registry.DeleteKey(kRoot + "\\leaf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), SystemError(ERROR_FILE_NOT_FOUND).Message());
}

TEST_F(RegistryTest, KeepsAKeyThatStillHasSubkeys) {
  auto key = registry.CreateKey(kRoot + "\\parent\\child", KeyAllAccess);
  ASSERT_TRUE(key);
  registry.Close(*key);

  EXPECT_FALSE(registry.DeleteKey(kRoot + "\\parent"));
  EXPECT_TRUE(KeyExists(kRoot + "\\parent\\child"));
}

TEST(SystemErrorTest, UsesTheSystemTextWithoutTrailingLineBreaks) {
  for (DWORD code : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED},
                     DWORD{ERROR_CHILD_MUST_BE_VOLATILE}}) {
    const std::string message = SystemError(code).Message();
    EXPECT_FALSE(message.empty()) << code;
    EXPECT_NE(message.back(), '\n') << code;
    EXPECT_NE(message.back(), '\r') << code;
    // "winapi error" begins the fallback text, so finding it would mean the system's own
    // description was not used.
    EXPECT_EQ(message.find("winapi error"), std::string::npos) << code;
  }
}

// The fallback prints the code in decimal: 0x20001234 is 536870912 + 4660 = 536875572.
TEST(SystemErrorTest, NamesTheCodeWhenTheSystemHasNoText) {
  // Bit 29 marks application-defined codes, which the system never describes.
  EXPECT_EQ(SystemError(0x20001234).Message(), "winapi error #536875572");
}

}  // namespace
}  // namespace tarvex::registry
