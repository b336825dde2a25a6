// trelvo-offline run as a user runs it with the text post-processing options (rule FSTs,
// rule archives, the homophone replacer) and with token-level decoding graphs, on a
// generated CTC model that maps tones of 1000, 2000 and 3000 Hz to the tokens "one",
// "two" and "three".
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "testing/offline-output.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::HasSubstr;
using testing::ProgramResult;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/ctc-test-models/";
const std::string kRules = std::string(TRELVO_TEST_MODELS_DIR) + "/itn-test-fsts/";
const std::string kGraphs = std::string(TRELVO_TEST_MODELS_DIR) + "/vorn-decoder-test-graphs/";
const std::string kHostile = std::string(TRELVO_TEST_MODELS_DIR) + "/hostile-test-fsts/";

using testing::kOneTwoThree;

class TrelvoOfflineItnTest : public testing::ProgramFilesTest {
 protected:
  // Runs the NeMo CTC model over the wave with `options`; the tokens file is the model's
  // unless `options` names another.
  ProgramResult Run(const std::vector<std::string> &options) const {
    return testing::RunOffline(
        {"--nemo-ctc-model=" + kModels + "nemo-ctc.onnx", "--tokens=" + kModels + "tokens.txt"},
        options, {wave_});
  }

  // The one JSON object of a successful run.
  static nlohmann::json Result(const ProgramResult &r) {
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
  }

  const std::string wave_ = Wave("one-two-three.wav", kOneTwoThree);
};

TEST_F(TrelvoOfflineItnTest, RuleFstsThenArchivesRewriteTheText) {
  const struct {
    std::vector<std::string> options;
    std::string text;
  } cases[] = {
      {{}, "one two three"},
      {{"--rule-fsts=" + kRules + "two.fst"}, "one 2 three"},
      {{"--rule-fars=" + kRules + "numbers.far"}, "1 two 3"},
      {{"--rule-fsts=" + kRules + "two.fst," + kRules + "copy-all.fst",
        "--rule-fars=" + kRules + "numbers.far"},
       "1 2 3"},
      // rule FSTs run before the archives: digits only accept nothing yet
      {{"--rule-fsts=" + kRules + "digits-only.fst", "--rule-fars=" + kRules + "numbers.far"}, ""},
  };
  for (const auto &c : cases) {
    const nlohmann::json j = Result(Run(c.options));
    EXPECT_EQ(j["text"], c.text) << ::testing::PrintToString(c.options);
    // the tokens are the recognizer's, before any rewriting
    EXPECT_EQ(j["tokens"].get<std::vector<std::string>>(),
              std::vector<std::string>({" one", " two", " three"}));
  }
}

TEST_F(TrelvoOfflineItnTest, HomophoneReplacerRewritesThroughPronunciations) {
  const std::string hu = "\xe8\x83\xa1";
  const std::string nan = "\xe5\x8d\x97";
  const std::string hunan = "\xe6\xb9\x96\xe5\x8d\x97";  // sounds like hu nan, written right
  const std::string tokens =
      File("tokens.txt", "<blk> 0\n" + hu + " 1\n" + nan + " 2\n" + "!" + " 3\n");
  const std::string lexicon = File("lexicon.txt", hunan + " hu2 nan2\n" + hu + nan + " hu2 nan2\n");

  const std::string hr_rule = "--hr-rule-fsts=" + kRules + "hr-rule.fst";
  const struct {
    std::vector<std::string> options;
    std::string text;
  } cases[] = {
      {{"--tokens=" + tokens}, hu + nan + "!"},
      {{"--tokens=" + tokens, "--hr-lexicon=" + lexicon, hr_rule}, hunan + "!"},
      {{"--tokens=" + tokens, "--hr-lexicon=" + lexicon}, hu + nan + "!"},  // replacer off
      {{"--tokens=" + tokens, "--hr-lexicon=" + lexicon, hr_rule,
        "--rule-fsts=" + kRules + "copy-all.fst"},
       hunan + "!"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Result(Run(c.options))["text"], c.text) << ::testing::PrintToString(c.options);
  }
}

TEST_F(TrelvoOfflineItnTest, TokenGraphGivesItsOutputLabelsAsWords) {
  // h.fst: the CTC topology over tokens one and two; three has no arc, so its tone is
  // taken as blank. The arc that starts a token outputs the token id plus one.
  for (const std::string graph : {"h.fst", "h-const.fst"}) {
    const nlohmann::json j =
        Result(Run({"--ctc.graph=" + kGraphs + graph, "--rule-fsts=" + kRules + "two.fst"}));
    EXPECT_EQ(j["text"], "one 2") << graph;
    EXPECT_EQ(j["words"].get<std::vector<int>>(), std::vector<int>({2, 3})) << graph;
  }
}

TEST_F(TrelvoOfflineItnTest, UnusableGraphsAndRulesEndWithOneClearLine) {
  const std::string garbage = File("garbage", "not an fst");
  const struct {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {{"--ctc.graph=" + kGraphs + "h.fst", "--ctc.max-active=20"},
       "Invalid --ctc.max-active=20 (it must be greater than 20): FasterDecoder: bad min_active"},
      {{"--ctc.graph=" + garbage}, "Could not read the decoding graph '" + garbage + "'"},
      // labels beyond the model's four outputs
      {{"--ctc.graph=" + kGraphs + "h30.fst"},
       "Decoding with the graph '" + kGraphs + "h30.fst' failed: DecodableCtc: invalid"},
      {{"--rule-fsts=" + garbage},
       "Could not read rule fst '" + garbage + "': Reading FST: error reading FST header from " +
           garbage + "\n"},
      {{"--rule-fars=" + garbage}, "Rule far '" + garbage + "' is not an FST archive\n"},
  };
  for (const auto &c : cases) {
    const ProgramResult r = Run(c.options);
    EXPECT_EQ(r.exit_status, 255) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
}

// Damaged or hostile FST files in every option that reads FSTs: one clear error line and
// status 255, never a crash or an allocation of what the file merely declares.
TEST_F(TrelvoOfflineItnTest, HostileFstsEndWithOneClearLine) {
  const std::string lexicon = File("lexicon.txt", "\xe8\x83\xa1 hu2\n");
  const std::string past =
      "Verify: FST destination state ID of arc at position 97 of state 0 "
      "exceeds number of states";
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> messages;
  } cases[] = {
      {{"--rule-fsts=" + kHostile + "arc-past-last-state.fst"},
       {past, "Reading FST: " + kHostile + "arc-past-last-state.fst is not a valid FST"}},
      {{"--rule-fsts=" + kHostile + "arc-past-last-state-const.fst"},
       {past, "arc-past-last-state-const.fst is not a valid FST"}},
      {{"--rule-fsts=" + kHostile + "const-more-states.fst"},
       {"const-more-states.fst is not a valid FST: the FST header declares 100000 states and 255 "
        "arcs in a file of"}},
      {{"--rule-fsts=" + kHostile + "const-arcs-outside.fst"},
       {"const-arcs-outside.fst is not a valid FST: state 0 of the FST has arcs 0 to 300 (0 and 0 "
        "epsilons) of 255"}},
      {{"--rule-fsts=" + kHostile + "vector-huge-arc-count.fst"},
       {"vector-huge-arc-count.fst is not a valid FST: state 0 of the FST declares 1099511627776 "
        "arcs in a file of"}},
      {{"--rule-fsts=" + kHostile + "long-type-name.fst"},
       {"long-type-name.fst is not a valid FST: the FST header declares a type name longer than "
        "the file holds"}},
      {{"--rule-fars=" + kHostile + "bad-entry.far"},
       {past, "FST 'arc-past-last-state.fst' of rule far '" + kHostile +
                  "bad-entry.far' is not a valid FST"}},
      {{"--rule-fars=" + kHostile + "huge-index.far"},
       {"Rule far '" + kHostile +
        "huge-index.far' is not a valid FST archive: the archive index declares 1099511627776 "
        "entries"}},
      {{"--hr-lexicon=" + lexicon, "--hr-rule-fsts=" + kHostile + "arc-past-last-state.fst"},
       {past, "arc-past-last-state.fst is not a valid FST"}},
      {{"--ctc.graph=" + kHostile + "arc-past-last-state.fst"},
       {"Decoding graph " + kHostile +
            "arc-past-last-state.fst is not a valid FST: arc 97 of state 0 leads to state 7 of 1",
        "Could not read the decoding graph"}},
      {{"--rule-fsts=" + kHostile + "negative-epsilon-cycle.fst"},
       {"negative-epsilon-cycle.fst is not a valid FST: arc 255 of state 0 has the negative "
        "weight -1 on a cycle of input epsilons, which a search would follow for ever"}},
      {{"--ctc.graph=" + kHostile + "negative-epsilon-cycle.fst"},
       {"Decoding graph " + kHostile + "negative-epsilon-cycle.fst is not a valid FST: arc 255"}},
      {{"--ctc.graph=" + kHostile + "const-arcs-outside.fst"},
       {"Decoding graph " + kHostile + "const-arcs-outside.fst is not a valid FST: state 0"}},
  };
  for (const auto &c : cases) {
    const ProgramResult r = Run(c.options);
    EXPECT_EQ(r.exit_status, 255) << r.err;
    EXPECT_EQ(r.out, "");
    for (const std::string &message : c.messages) EXPECT_THAT(r.err, HasSubstr(message));
  }
  // The same files, whole, are read and used.
  EXPECT_EQ(Result(Run({"--rule-fsts=" + kHostile + "copy-all.fst"}))["text"], "one two three");
}

}  // namespace
}  // namespace trelvo
