// What the decoding-graph search asks of the acoustic side: a score per frame and per
// graph input label (label 0 is epsilon and never asked for), and how many frames exist.
#ifndef VORN_DECODER_CSRC_DECODABLE_INTERFACE_H_
#define VORN_DECODER_CSRC_DECODABLE_INTERFACE_H_

#include <cstdint>

namespace vorndecoder {

class DecodableInterface {
 public:
  virtual ~DecodableInterface() = default;
  // Log-likelihood of graph input label `index` (1-based) at `frame`.
  virtual float FrameScore(int32_t frame, int32_t index) = 0;
  virtual bool IsLastFrame(int32_t frame) const = 0;
  virtual int32_t NumFramesReady() const = 0;
  virtual int32_t NumColumns() const = 0;
};

}  // namespace vorndecoder

#endif  // VORN_DECODER_CSRC_DECODABLE_INTERFACE_H_
