// For the tests of the Whisper model and greedy search: the generated models and the
// encoder input for a wave of tones.
#ifndef TRELVO_CSRC_OFFLINE_WHISPER_TEST_UTILS_H_
#define TRELVO_CSRC_OFFLINE_WHISPER_TEST_UTILS_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "csrc/feature-normalize.h"
#include "csrc/offline-stream.h"
#include "csrc/offline-whisper-model.h"
#include "csrc/onnx-utils.h"
#include "testing/test-utils.h"

namespace trelvo::testing {

inline const std::string kWhisperModels =
    std::string(TRELVO_TEST_MODELS_DIR) + "/whisper-test-models/";

// The generated models turn 1000, 2000 and 3000 Hz into the first, second and third word
// of the language; the first tone is the language the audio says (en, de, fr):
// kOneTwoThree (190 frames) is English, kGerman German.
inline const Tones kGerman = {{0, 0.3f}, {2000, 0.3f}, {0, 0.2f}, {1000, 0.3f}, {0, 0.3f}};

// The encoder input for `tones`: normalised log-mel frames followed by `padding` frames
// of zeros, feature-major [1, n_mels, T]. `num_frames` gets the frames of the audio.
inline Ort::Value WhisperFeatures(const OfflineWhisperModel &model, const Tones &tones,
                                  int32_t *num_frames = nullptr, int32_t padding = 100) {
  OfflineStream s(WhisperTag{model.NMels(), false});
  const std::vector<float> samples = ToneSequence(16000, tones);
  s.AcceptWaveform(16000, samples.data(), static_cast<int32_t>(samples.size()));
  std::vector<float> frames = s.GetFrames();
  const int32_t dim = s.FeatureDim(), n = s.NumFrames(), total = n + padding;
  NormalizeWhisperLogMel(frames.data(), n, dim);
  const std::array<int64_t, 3> shape = {1, dim, total};
  Ort::Value x = Ort::Value::CreateTensor<float>(model.Allocator(), shape.data(), shape.size());
  std::fill_n(x.GetTensorMutableData<float>(), dim * total, 0.0f);
  TransposeInto(frames.data(), n, dim, total, x.GetTensorMutableData<float>());
  if (num_frames) *num_frames = n;
  return x;
}

}  // namespace trelvo::testing

#endif  // TRELVO_CSRC_OFFLINE_WHISPER_TEST_UTILS_H_
