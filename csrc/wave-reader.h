// Reads RIFF/WAVE files (8/16/32-bit integer PCM or 32-bit float, any channel count) into
// float samples. The only audio input of both programs; resampling is left to the stream
// that receives the samples.
#ifndef TRELVO_CSRC_WAVE_READER_H_
#define TRELVO_CSRC_WAVE_READER_H_

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace trelvo {

// The lowest sample rate the programs take from a wave file. Resampling a rate of a few
// hertz to a model's rate would turn every sample into thousands (and a header may carry
// any rate): the programs refuse lower rates, naming the file.
constexpr int32_t kMinSampleRate = 1000;

// The first channel of `filename` as floats (in [-1, 1) for integer samples). `*is_ok` is
// set false first and true on success; every failure logs a line and returns an empty
// vector. `*sample_rate` is written once the data chunk is found: look at `*is_ok` only.
std::vector<float> ReadWave(const std::string &filename, int32_t *sample_rate, bool *is_ok);

// Parses a wave file from a stream opened in binary mode; one vector per channel.
std::vector<std::vector<float>> ReadWaveImpl(std::istream &is, int32_t *sample_rate, bool *is_ok);

}  // namespace trelvo

#endif  // TRELVO_CSRC_WAVE_READER_H_
