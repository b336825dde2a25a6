/*
 * Builds the fixed task prompt of the prompted encoder-decoder recognizers and the helpers around
 * it: a start-up check that a token table holds every fixed prompt symbol, a silence test on
 * normalised features, the conversion of decoded ids into a result and the log line of a failed
 * stream. RequireTaskPromptSymbols derives its symbol list from TaskPrompt itself, so the check
 * follows any change to the prompt.
 */
#include "csrc/prompted-decoding.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "csrc/log.h"

namespace trelvo {

// The source and target symbols land at indices 3 and 4, the positions that kPromptSourcePosition
// and kPromptTargetPosition name and that RequireTaskPromptSymbols cuts out.
std::vector<std::string> TaskPrompt(const std::string &source, const std::string &target,
                                    bool use_pnc, bool use_itn) {
  return {"<|startofcontext|>",
          "<|startoftranscript|>",
          "<|emo:undefined|>",
          source,
          target,
          use_pnc ? "<|pnc|>" : "<|nopnc|>",
          use_itn ? "<|itn|>" : "<|noitn|>",
          "<|notimestamp|>",
          "<|nodiarize|>"};
}

void RequireTaskPromptSymbols(const SymbolTable &table, const std::string &path,
                              bool switchable_itn, const char *step) {
  std::vector<std::string> required = {kEndOfText};
  // Two passes give both punctuation symbols. With switchable_itn false, both passes yield
  // "<|noitn|>", so "<|itn|>" is never required. Repeated symbols are simply checked twice.
  for (const bool on : {true, false}) {
    std::vector<std::string> prompt = TaskPrompt("", "", on, on && switchable_itn);
    // Drops the two empty language slots, indices 3 to 4 inclusive, since the languages depend on
    // the request and are not fixed symbols.
    prompt.erase(prompt.begin() + kPromptSourcePosition,
                 prompt.begin() + kPromptTargetPosition + 1);
    required.insert(required.end(), prompt.begin(), prompt.end());
  }
  for (const std::string &symbol : required) {
    if (!table.Contains(symbol)) {
      TRELVO_FATAL_IN(step, "The token table '%s' has no symbol '%s'", path.c_str(),
                      symbol.c_str());
    }
  }
}

bool HasSignal(const std::vector<float> &features) {
  // An empty vector has no value above 1 and so counts as silence.
  return std::any_of(features.begin(), features.end(), [](float x) { return std::fabs(x) > 1.0f; });
}

OfflineRecognitionResult TokensToResult(const SymbolTable &table, const std::vector<int32_t> &ids) {
  OfflineRecognitionResult r;
  for (const int32_t id : ids) {
    // Unknown ids are skipped rather than failing. Symbols are joined with no separator, so any
    // word spacing must already be inside the symbols.
    if (!table.Contains(id)) continue;
    std::string symbol = table[id];
    r.text += symbol;
    r.tokens.push_back(std::move(symbol));
  }
  return r;
}

// Callers log this and then return an empty result instead of passing the exception on.
void LogDecodeStreamError(const std::exception &e, int32_t num_frames) {
  TRELVO_LOGE_IN("DecodeStream",
                 "\n\nCaught exception:\n\n%s\n\nReturn an empty result. Number of input "
                 "frames: %d.",
                 e.what(), num_frames);
}

}  // namespace trelvo
