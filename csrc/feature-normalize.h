// Whole-utterance normalisations that recognizers apply to features before a network:
// the Whisper-style log-mel scaling and per-feature mean and variance normalisation.
// Used by the Whisper and Qwen3-ASR recognizers and by OfflineStream.
#ifndef TRELVO_CSRC_FEATURE_NORMALIZE_H_
#define TRELVO_CSRC_FEATURE_NORMALIZE_H_

#include <cstdint>

namespace trelvo {

// In place over num_frames x num_bins row-major values: x = log10(max(x, 1e-10)), then
// x = max(x, largest - 8), then x = (x + 4) / 4.
void NormalizeWhisperLogMel(float *data, int32_t num_frames, int32_t num_bins);

// In place over num_frames x dim row-major values: every column loses its mean and is
// divided by its population standard deviation plus 1e-5.
void NormalizePerFeature(float *data, int32_t num_frames, int32_t dim);

}  // namespace trelvo

#endif  // TRELVO_CSRC_FEATURE_NORMALIZE_H_
