// The acoustic scores of one CTC utterance for the decoding-graph search: a view of a
// row-major matrix of log-probabilities, `rows` frames by `cols` tokens. Graph input
// label i scores as token i - 1 (label 1 is the blank, token 0).
#ifndef VORN_DECODER_CSRC_DECODABLE_CTC_H_
#define VORN_DECODER_CSRC_DECODABLE_CTC_H_

#include <cstdint>

#include "vorn-decoder/csrc/decodable-interface.h"

namespace vorndecoder {

class DecodableCtc : public DecodableInterface {
 public:
  // `data` is not owned and must outlive the object.
  DecodableCtc(const float *data, int32_t rows, int32_t cols, int32_t offset = 0);

  float FrameScore(int32_t frame, int32_t index) override;
  bool IsLastFrame(int32_t frame) const override;
  int32_t NumFramesReady() const override { return offset_ + rows_; }
  int32_t NumColumns() const override { return cols_; }

 private:
  const float *data_;
  int32_t rows_;
  int32_t cols_;
  int32_t offset_;
};

}  // namespace vorndecoder

#endif  // VORN_DECODER_CSRC_DECODABLE_CTC_H_
