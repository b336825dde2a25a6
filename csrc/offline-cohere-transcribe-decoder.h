// The decoding side of Cohere Transcribe: turns the encoder outputs of one utterance and
// a task prompt into token ids. Implemented by greedy search; used by the recognizer.
#ifndef TRELVO_CSRC_OFFLINE_COHERE_TRANSCRIBE_DECODER_H_
#define TRELVO_CSRC_OFFLINE_COHERE_TRANSCRIBE_DECODER_H_

#include <cstdint>
#include <vector>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

struct OfflineCohereTranscribeDecoderResult {
  // Token ids without the prompt and without the end token.
  std::vector<int32_t> tokens;
};

class OfflineCohereTranscribeDecoder {
 public:
  virtual ~OfflineCohereTranscribeDecoder() = default;

  // encoder_out0: [num_layers, batch, n, hidden]; encoder_out1: passed to the decoder
  // network; prompt: the prompt's token ids, read in place during the call; eos: the end
  // token; num_frames: feature frames of the utterance, which bound the output length.
  // One result per utterance; none for an unsupported batch.
  virtual std::vector<OfflineCohereTranscribeDecoderResult> Decode(
      Ort::Value encoder_out0, Ort::Value encoder_out1, const std::vector<int64_t> &prompt,
      int32_t eos, int32_t num_frames) = 0;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_COHERE_TRANSCRIBE_DECODER_H_
