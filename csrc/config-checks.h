// Checks that several configuration records share: required and existing model files of
// encoder-decoder pairs and of the LLM-based families, and tokenizer folders. Each logs
// one line naming the option or file and returns false on the first failure.
#ifndef TRELVO_CSRC_CONFIG_CHECKS_H_
#define TRELVO_CSRC_CONFIG_CHECKS_H_

#include <string>
#include <vector>

namespace trelvo {

// "Please provide --<option>-encoder", "<name> encoder file '<path>' does not exist", then
// the same for the decoder.
bool CheckEncoderDecoder(const char *option, const char *name, const std::string &encoder,
                         const std::string &decoder);

// "--<option> is required" when `path` is empty, "--<option>: '<path>' does not exist"
// when it does not exist.
bool CheckRequiredFile(const char *option, const std::string &path);

// "--<option> is required" when `dir` is empty; then each of `files` in `dir`, in order:
// "'<dir>/<file>' does not exist. Please check --<option>".
bool CheckTokenizerFiles(const char *option, const std::string &dir,
                         const std::vector<std::string> &files);

// The sampling settings of the LLM-based families: a finite temperature >= 0 and top_p in
// [0, 1] (NaN fails both); messages "--<prefix>-temperature should be a finite number.
// Given: %f", "--<prefix>-temperature should be >= 0.0. Given: %f" and
// "--<prefix>-top-p should be in [0.0, 1.0]. Given: %f".
bool CheckSampling(const char *prefix, float temperature, float top_p);

// "--<option> should be > 0. Given: %d" unless value > 0.
bool CheckPositive(const char *option, int value);

}  // namespace trelvo

#endif  // TRELVO_CSRC_CONFIG_CHECKS_H_
