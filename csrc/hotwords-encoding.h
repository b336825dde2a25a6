// Hotword encoding: turns hotword lines (a phrase and an optional ":score" word each) into
// token-id lists of the model's token table and per-phrase boosting scores, the input of
// the hotword graph. The transducer recognizers use it for the hotword file and for
// per-stream hotwords.
#ifndef TRELVO_CSRC_HOTWORDS_ENCODING_H_
#define TRELVO_CSRC_HOTWORDS_ENCODING_H_

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "csrc/symbol-table.h"
#include "tokmill/csrc/bpe-encoder.h"

namespace trelvo {

// Encodes every line of `is` (one phrase per line, words separated by blanks, then an
// optional ":score" word) into `hotwords` (one token-id list per non-empty phrase, in
// line order) and `boost_scores` (one score per kept line, 0 where a line has none;
// empty when no line has one). The words are split into token texts by `modeling_unit`:
// "cjkchar", "bpe", "cjkchar+bpe" or "bbpe"; the last three need `bpe_encoder`. A phrase
// that begins with U+2581 and consists of symbols of the table is taken as it is.
// Returns false when some token text is not in the table (the line keeps its other
// tokens); also false, with the outputs untouched, when a BPE unit lacks the encoder or
// a phrase word follows the score word. Any other unit is fatal when a word must be
// encoded.
bool EncodeHotwords(std::istream &is, const std::string &modeling_unit,
                    const SymbolTable &symbol_table, const tokmill::BpeEncoder *bpe_encoder,
                    std::vector<std::vector<int32_t>> *hotwords, std::vector<float> *boost_scores);

// The start of hotword text as log lines show it: cut after a fixed number of bytes, at a
// character's first byte, and followed by the whole size when cut.
std::string HotwordTextForLog(const std::string &text);

// The second stage: `lines` of token texts separated by blanks, each possibly followed by
// ":score" (a decimal number). A text that is a symbol gives its id; otherwise a word
// "#number" is a threshold and "@text" a phrase text (both read and dropped). Fills the
// outputs as EncodeHotwords describes; false when a word is none of these. Logs one line
// per line with such words (their count and the first few), and after a fixed number of
// lines on problems only a closing total.
bool EncodeBase(const std::vector<std::string> &lines, const SymbolTable &symbol_table,
                std::vector<std::vector<int32_t>> *hotwords, std::vector<float> *boost_scores);

}  // namespace trelvo

#endif  // TRELVO_CSRC_HOTWORDS_ENCODING_H_
