/*
 * Tests the prompt helpers: the order and the language slots of a task prompt, the fatal check
 * that a token table holds the symbols a model family's prompts need, the signal test on a value
 * vector, and the mapping of token ids to text, which drops ids the table lacks.
 */
#include "csrc/prompted-decoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

// A token table of every prompt symbol but those named in `skip`.
SymbolTable Table(const std::vector<std::string> &skip) {
  const std::vector<std::string> symbols = {"<|endoftext|>",
                                            "<|startofcontext|>",
                                            "<|startoftranscript|>",
                                            "<|emo:undefined|>",
                                            "<|pnc|>",
                                            "<|nopnc|>",
                                            "<|itn|>",
                                            "<|noitn|>",
                                            "<|notimestamp|>",
                                            "<|nodiarize|>",
                                            "\u2581a",
                                            "b"};
  std::ostringstream os;
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (std::find(skip.begin(), skip.end(), symbols[i]) == skip.end()) {
      os << symbols[i] << " " << i << "\n";
    }
  }
  std::istringstream is(os.str());
  return SymbolTable(is);
}

TEST(PromptedDecodingTest, TaskPromptHasTheLanguagesAtTheirPositions) {
  // With these flags the expected prompt holds <|nopnc|> and <|itn|>, with source and target at
  // indices 3 and 4.
  const std::vector<std::string> prompt = TaskPrompt("<|de|>", "<|en|>", false, true);
  EXPECT_THAT(prompt, ElementsAre("<|startofcontext|>", "<|startoftranscript|>",
                                  "<|emo:undefined|>", "<|de|>", "<|en|>", "<|nopnc|>", "<|itn|>",
                                  "<|notimestamp|>", "<|nodiarize|>"));
  EXPECT_EQ(prompt[kPromptSourcePosition], "<|de|>");
  EXPECT_EQ(prompt[kPromptTargetPosition], "<|en|>");
}

// A family without the normalisation switch needs no "<|itn|>".
TEST(PromptedDecodingTest, RequiresTheSymbolsOfTheFamilysPrompts) {
  // With the switch off, a table without <|itn|> passes; with it on, the fatal message names the
  // caller and the table path.
  RequireTaskPromptSymbols(Table({"<|itn|>"}), "t.txt", false, "Init");
  EXPECT_EXIT(RequireTaskPromptSymbols(Table({"<|itn|>"}), "t.txt", true, "Init"),
              ExitedWithCode(255),
              ":Init:[0-9]+ The token table 't\\.txt' has no symbol '<\\|itn\\|>'\n");
  // Each of these four symbols is required whatever the switch.
  for (const char *missing : {"<|endoftext|>", "<|nopnc|>", "<|noitn|>", "<|nodiarize|>"}) {
    EXPECT_EXIT(RequireTaskPromptSymbols(Table({missing}), "t.txt", false, "PostInit"),
                ExitedWithCode(255), std::string("has no symbol '") + missing + "'\n")
        << missing;
  }
}

// Values of exactly 1 in magnitude are no signal.
TEST(PromptedDecodingTest, SignalIsAValueBeyondOne) {
  EXPECT_FALSE(HasSignal({}));
  EXPECT_FALSE(HasSignal({0.0f, 1.0f, -1.0f, 0.5f}));
  EXPECT_TRUE(HasSignal({0.0f, -1.01f}));
  EXPECT_TRUE(HasSignal({1.5f}));
}

TEST(PromptedDecodingTest, IdsTheTableLacksAreLeftOut) {
  const OfflineRecognitionResult r = TokensToResult(Table({}), {10, 99, 11, -1, 10});
  EXPECT_EQ(r.text, " ab a");
  EXPECT_THAT(r.tokens, ElementsAre(" a", "b", " a"));
}

}  // namespace
}  // namespace trelvo
