// What the recognizers of the prompted encoder-decoder families (Cohere Transcribe, Canary)
// share: the nine-symbol task prompt, the check that a token table holds its fixed
// symbols, the test for features that carry signal, the text of decoded ids and the log
// line of a stream whose decoding failed.
#ifndef TRELVO_CSRC_PROMPTED_DECODING_H_
#define TRELVO_CSRC_PROMPTED_DECODING_H_

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "csrc/offline-recognition-result.h"
#include "csrc/symbol-table.h"

namespace trelvo {

// The symbol that ends a transcript.
constexpr char kEndOfText[] = "<|endoftext|>";

// Where the source and the target language stand in the task prompt.
constexpr size_t kPromptSourcePosition = 3;
constexpr size_t kPromptTargetPosition = 4;

// The nine symbols of a task prompt: context and transcript starts, no emotion, the
// source and target language symbols as given, punctuation, inverse text normalisation,
// no timestamps, no diarization.
std::vector<std::string> TaskPrompt(const std::string &source, const std::string &target,
                                    bool use_pnc, bool use_itn);

// Ends the process with "The token table '<path>' has no symbol '<symbol>'" (logged under
// `step`) unless `table` holds "<|endoftext|>" and every symbol of TaskPrompt but the
// languages, for both punctuation settings and, when `switchable_itn`, for both inverse
// text normalisation settings (else for "<|noitn|>" only).
void RequireTaskPromptSymbols(const SymbolTable &table, const std::string &path,
                              bool switchable_itn, const char *step);

// Whether some feature value exceeds 1 in magnitude: after per-feature normalisation,
// features that stay within [-1, 1] carry no speech.
bool HasSignal(const std::vector<float> &features);

// The symbols of `ids` as tokens and, concatenated, as text (not post-processed); ids
// the table lacks are left out of both.
OfflineRecognitionResult TokensToResult(const SymbolTable &table, const std::vector<int32_t> &ids);

// Logs, under DecodeStream, that decoding a stream of `num_frames` feature frames failed
// with `e` and that its result is empty.
void LogDecodeStreamError(const std::exception &e, int32_t num_frames);

}  // namespace trelvo

#endif  // TRELVO_CSRC_PROMPTED_DECODING_H_
