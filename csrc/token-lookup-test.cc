/*
 * Checks that LookupToken writes the symbol of an id the table holds, and that for a missing id it
 * returns false, logs to stderr and keeps the old symbol; also checks which single bytes
 * PrintableToken spells out in hexadecimal.
 */
#include "csrc/token-lookup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace trelvo {
namespace {

TEST(TokenLookupTest, IdsMissingFromTheTableAreLoggedAndSkipped) {
  std::istringstream is("a 0\nb 2\n");
  const SymbolTable table(is);
  std::string symbol = "unchanged";
  EXPECT_TRUE(LookupToken(table, 2, &symbol));
  EXPECT_EQ(symbol, "b");

  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(LookupToken(table, 1, &symbol));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("Token id 1 is not in tokens.txt. Skip it\n"));
  // The failed lookup left the symbol from the earlier successful one.
  EXPECT_EQ(symbol, "b");
}

TEST(TokenLookupTest, SingleBytesOutsidePrintableAsciiAreSpelledOut) {
  const struct {
    std::string symbol;
    std::string printed;
  } cases[] = {
      {"\n", "<0xA>"},
      {std::string(1, '\0'), "<0x0>"},
      {"\x1f", "<0x1F>"},
      {"\x7f", "<0x7F>"},
      {"\xe4", "<0xE4>"},
      {" ", " "},
      {"~", "~"},
      {"a", "a"},
      {"\xe4\xbd\xa0", "\xe4\xbd\xa0"},  // a whole character is no single byte
      {"", ""},
  };
  // 0x20 and 0x7E stay as they are, 0x1F and 0x7F just outside them are spelled out, and
  // multi-byte or empty symbols pass unchanged.
  for (const auto &c : cases) EXPECT_EQ(PrintableToken(c.symbol), c.printed) << c.printed;
}

}  // namespace
}  // namespace trelvo
