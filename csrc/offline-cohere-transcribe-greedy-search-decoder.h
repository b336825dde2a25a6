// Greedy search of Cohere Transcribe, batch size 1: the whole prompt in one decoder run,
// then one token per run with the highest score, until the end token or a length limit
// from the audio duration and the cache capacity. Created by the recognizer.
#ifndef TRELVO_CSRC_OFFLINE_COHERE_TRANSCRIBE_GREEDY_SEARCH_DECODER_H_
#define TRELVO_CSRC_OFFLINE_COHERE_TRANSCRIBE_GREEDY_SEARCH_DECODER_H_

#include <cstdint>
#include <vector>

#include "csrc/offline-cohere-transcribe-decoder.h"
#include "csrc/offline-cohere-transcribe-model.h"

namespace trelvo {

// The most tokens decoded for an utterance of `num_frames` feature frames and a prompt
// of `prompt_length` tokens: 6 per 100 frames, and no more than the cache holds after
// the prompt (the run that consumes token n writes cache position prompt_length + n - 1).
int32_t MaxCohereTranscribeTokens(int32_t num_frames, int32_t prompt_length, int32_t max_seq_len);

class OfflineCohereTranscribeGreedySearchDecoder : public OfflineCohereTranscribeDecoder {
 public:
  // `model` is not owned and must outlive the decoder.
  explicit OfflineCohereTranscribeGreedySearchDecoder(OfflineCohereTranscribeModel *model)
      : model_(model) {}

  // A batch other than 1 logs its size and gives no result. Scores of another shape
  // than the decoder run promises raise Ort::Exception, as ONNX Runtime errors do.
  std::vector<OfflineCohereTranscribeDecoderResult> Decode(Ort::Value encoder_out0,
                                                           Ort::Value encoder_out1,
                                                           const std::vector<int64_t> &prompt,
                                                           int32_t eos,
                                                           int32_t num_frames) override;

 private:
  OfflineCohereTranscribeModel *model_;  // not owned
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_COHERE_TRANSCRIBE_GREEDY_SEARCH_DECODER_H_
