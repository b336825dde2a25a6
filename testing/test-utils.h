// Helpers for tests: run a program as a child process, make temporary folders and
// write wave files.
#ifndef TRELVO_TESTING_TEST_UTILS_H_
#define TRELVO_TESTING_TEST_UTILS_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace trelvo::testing {

struct ProgramResult {
  int exit_status = -1;  // 0..255 as the shell shows it; -1 when killed by a signal
  std::string out;       // standard output
  std::string err;       // standard error
};

// Runs `program` with `args` (argv[1..]) and waits for it. `env` entries are added to
// (or replace those of) the test's own environment. `stdin_text` is fed to its input.
ProgramResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                         const std::map<std::string, std::string> &env = {},
                         const std::string &stdin_text = "");

// A folder under $TMPDIR (or /tmp) removed with its contents when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteTextFile(const std::string &path, const std::string &text);
std::string ReadTextFile(const std::string &path);

// The function named by the "file:function:line " prefix of the line of `log` on which
// the first occurrence of `message` stands; empty when `message` does not occur. The
// message must lie on the first line of its log line.
std::string LoggingFunction(const std::string &log, const std::string &message);

// How often `part` occurs in `text`.
inline int32_t CountOf(const std::string &text, const std::string &part) {
  int32_t n = 0;
  for (size_t i = text.find(part); i != std::string::npos; i = text.find(part, i + 1)) ++n;
  return n;
}

// Writes a mono or interleaved 16-bit PCM wave file.
void WriteWave16(const std::string &path, int32_t sample_rate, const std::vector<int16_t> &samples,
                 int32_t num_channels = 1);

// Float samples in [-1, 1) to 16-bit values (x * 32767, rounded, clamped).
std::vector<int16_t> ToInt16(const std::vector<float> &samples);

// A sine of `seconds` length at `frequency` Hz with amplitude `amplitude` (in [0, 1]).
std::vector<float> Sine(int32_t sample_rate, float frequency, float seconds,
                        float amplitude = 0.5f);

// (frequency, seconds) pieces one after another; frequency 0 is silence.
using Tones = std::vector<std::pair<float, float>>;
std::vector<float> ToneSequence(int32_t sample_rate, const Tones &tones);

// Waves for the generated tone models, which turn 1000, 2000, 3000 and 4000 Hz into their
// first, second, third and fourth word (or token).
inline const Tones kOneTwoThree = {{0, 0.3f}, {1000, 0.3f}, {0, 0.2f}, {2000, 0.3f},
                                   {0, 0.2f}, {3000, 0.3f}, {0, 0.3f}};  // 1.9 s
// kOneTwoThree with 10 ms more silence at its end: one feature frame more.
inline const Tones kOneTwoThreeOdd = {{0, 0.3f}, {1000, 0.3f}, {0, 0.2f}, {2000, 0.3f},
                                      {0, 0.2f}, {3000, 0.3f}, {0, 0.31f}};
inline const Tones kTwoOne = {{0, 0.2f}, {2000, 0.3f}, {0, 0.2f}, {1000, 0.3f}, {0, 0.2f}};
inline const Tones kThreeThree = {{0, 0.2f}, {3000, 0.3f}, {0, 0.2f}, {3000, 0.3f}, {0, 0.2f}};
inline const Tones kThreeFourOne = {{0, 0.2f}, {3000, 0.3f}, {0, 0.2f}, {4000, 0.3f},
                                    {0, 0.2f}, {1000, 0.3f}, {0, 0.2f}};  // 1.7 s
inline const Tones kTwoTwo = {{0, 0.2f}, {2000, 0.3f}, {0, 0.2f}, {2000, 0.3f}, {0, 0.2f}};

}  // namespace trelvo::testing

#endif  // TRELVO_TESTING_TEST_UTILS_H_
