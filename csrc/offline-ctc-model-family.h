// The part every CTC model family shares: its own copy of the model configuration, one
// session over the family's model file, the vocabulary size and the subsampling factor,
// with the metadata readers of the families. Each family class derives from it.
#ifndef TRELVO_CSRC_OFFLINE_CTC_MODEL_FAMILY_H_
#define TRELVO_CSRC_OFFLINE_CTC_MODEL_FAMILY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "csrc/mean-inv-stddev.h"
#include "csrc/model-session.h"
#include "csrc/offline-ctc-model.h"

namespace trelvo {

class OfflineCtcModelFamily : public OfflineCtcModel {
 public:
  // Runs the network on the features and the lengths; every output is returned, the
  // network supplying the output lengths itself. Families with other inputs override it.
  std::vector<Ort::Value> Forward(Ort::Value features, Ort::Value features_length) override;

  int32_t VocabSize() const override { return vocab_size_; }
  int32_t SubsamplingFactor() const override { return subsampling_factor_; }
  OrtAllocator *Allocator() override { return session_.Allocator(); }

 protected:
  // Opens `model` with the configured threads and provider; with `debug` set the
  // metadata listing is logged first. `subsampling_factor` is the family's constant.
  OfflineCtcModelFamily(const OfflineModelConfig &config, const std::string &model,
                        int32_t subsampling_factor);

  // Metadata readers; every failure is fatal with the message of the reader.
  int32_t ReadInt(const char *key) const;
  int32_t ReadInt(const char *key, int32_t default_value) const;
  std::string ReadString(const char *key) const;
  std::string ReadOptionalString(const char *key) const;
  std::vector<float> ReadFloats(const char *key) const;

  // Two float lists of equal, non-zero length (normalisation reads both up to the feature
  // dimension); otherwise fatal with `size_error`, a format given both lengths.
  MeanInvStddev ReadMeanInvStddev(const char *mean_key, const char *inv_stddev_key,
                                  const char *size_error) const;
  // "model_type" must be present and equal to `expected`.
  void CheckModelType(const char *expected) const;
  // Reads "subsampling_factor" into the member (required when `default_value` is
  // negative). The recognizer divides by it, so 0 is refused like a negative value.
  void ReadSubsamplingFactor(int32_t default_value = -1);
  // For the families whose network gives the output lengths: output 1 must be declared
  // an int64 tensor [N] (output 0 is checked to be float [N, T, V] for every family).
  void CheckLengthsOutput() const;
  // Dimension `axis` of output 0's declared shape (-1 counts from the end).
  int32_t OutputDim(int32_t axis) const;

  // Runs the session on one or two inputs, every output returned. An output 0 that is not
  // a 3-D float tensor raises Ort::Exception.
  std::vector<Ort::Value> Run(Ort::Value x);
  std::vector<Ort::Value> Run(Ort::Value x, Ort::Value y);
  // An int64 tensor [n] holding `value` n times, from the model's allocator.
  Ort::Value FilledLengths(int64_t n, int64_t value);

  const OfflineModelConfig config_;
  ModelSession session_;
  int32_t vocab_size_ = 0;
  int32_t subsampling_factor_;

 private:
  std::vector<Ort::Value> RunAndCheck(const std::vector<Ort::Value> &inputs);
};

// T' of log-probabilities [N, T', V].
int64_t NumOutputFrames(const Ort::Value &log_probs);

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_CTC_MODEL_FAMILY_H_
