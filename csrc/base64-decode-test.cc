#include "csrc/base64-decode.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

TEST(Base64DecodeTest, DecodesGroupsWithAndWithoutPadding) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJDRA", "ABCD"},
      {"====", " "},
      {"QUJD====", " "},
      {"AP8=", std::string("\0\xff", 2)},
      {"4pyT", "\xe2\x9c\x93"},
  };
  for (const auto &c : cases) EXPECT_EQ(Base64Decode(c.in), c.out) << c.in;
}

TEST(Base64DecodeDeathTest, RejectsEmptyTextAndForeignCharacters) {
  EXPECT_EXIT(Base64Decode(""), ::testing::ExitedWithCode(255), "Empty string!");
  EXPECT_EXIT(Base64Decode("QU I"), ::testing::ExitedWithCode(255), "Unknown character 32,  \n");
  // A last group of one character is rejected as if a zero byte followed it.
  EXPECT_EXIT(Base64Decode("QUJDR"), ::testing::ExitedWithCode(255), "Unknown character 0, ");
}

}  // namespace
}  // namespace trelvo
