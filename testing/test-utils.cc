/*
 * Implements the declared test helpers. RunProgram forks a child whose standard input, output and
 * error are files in a private TempDir, execs the program, waits for it and reads both output
 * files back. Wave writing turns tone lists into float sine samples, then into clamped 16-bit
 * values, then into a little-endian RIFF/WAVE file.
 */
#include "testing/test-utils.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace trelvo::testing {
namespace {

std::string TempRoot() {
  // An unset or empty TMPDIR falls back to /tmp.
  const char *t = std::getenv("TMPDIR");
  return (t && *t) ? t : "/tmp";
}

void WriteLe(std::ofstream &os, uint32_t value, int bytes) {
  // Least significant byte first, as RIFF needs: 0x1234 with bytes 2 writes 0x34, then 0x12.
  for (int i = 0; i < bytes; ++i) os.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = TempRoot() + "/trelvo-test.XXXXXX";
  // mkdtemp replaces the six X characters in place, so the pattern is passed as a writable buffer.
  if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

void WriteTextFile(const std::string &path, const std::string &text) {
  std::ofstream os(path, std::ios::binary);
  os << text;
  if (!os) throw std::runtime_error("cannot write " + path);
}

std::string ReadTextFile(const std::string &path) {
  std::ifstream is(path, std::ios::binary);
  std::ostringstream ss;
  ss << is.rdbuf();
  return ss.str();
}

std::string LoggingFunction(const std::string &log, const std::string &message) {
  const size_t at = log.find(message);
  if (at == std::string::npos) return "";
  // Finds where the log line holding the message starts. For the log "a\nf.cc:Fn:3 msg" and the
  // message "msg" at 12, the newline is at 1, the line at 2, file_end at 6 and function_end at 9,
  // giving "Fn".
  const size_t newline = at == 0 ? std::string::npos : log.rfind('\n', at - 1);
  const size_t line = newline == std::string::npos ? 0 : newline + 1;
  // The line starts "file:function:line ".
  const size_t file_end = log.find(':', line);
  // Both colons must come before the message, else the line has no prefix.
  if (file_end == std::string::npos || file_end >= at) return "";
  const size_t function_end = log.find(':', file_end + 1);
  if (function_end == std::string::npos || function_end >= at) return "";
  return log.substr(file_end + 1, function_end - file_end - 1);
}

ProgramResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                         const std::map<std::string, std::string> &env,
                         const std::string &stdin_text) {
  // The folder and its files outlive the child and are removed only after both outputs are read.
  TempDir dir;
  const std::string out_path = dir.File("stdout");
  const std::string err_path = dir.File("stderr");
  const std::string in_path = dir.File("stdin");
  WriteTextFile(in_path, stdin_text);

  std::vector<std::string> argv_store;
  argv_store.push_back(program);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // These pointers point into argv_store, which must not change size after this point.
  for (auto &a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // This runs only in the child, so the test's own environment stays unchanged.
    for (const auto &[key, value] : env) setenv(key.c_str(), value.c_str(), 1);
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Status 127 here, or after a failed execv, looks like a program that exited with 127.
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ProgramResult result;
  // A normal exit gives 0..255, any other end -1.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadTextFile(out_path);
  result.err = ReadTextFile(err_path);
  return result;
}

void WriteWave16(const std::string &path, int32_t sample_rate, const std::vector<int16_t> &samples,
                 int32_t num_channels) {
  std::ofstream os(path, std::ios::binary);
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  os.write("RIFF", 4);
  // The RIFF size counts what follows this field: 4 for "WAVE", 24 for the fmt chunk, 8 for the
  // data header, then the data.
  WriteLe(os, 36 + data_bytes, 4);
  os.write("WAVE", 4);
  os.write("fmt ", 4);
  WriteLe(os, 16, 4);
  WriteLe(os, 1, 2);  // PCM
  WriteLe(os, num_channels, 2);
  WriteLe(os, sample_rate, 4);
  // Byte rate: 16000 Hz mono gives 32000.
  WriteLe(os, sample_rate * num_channels * 2, 4);
  WriteLe(os, num_channels * 2, 2);
  WriteLe(os, 16, 2);
  os.write("data", 4);
  WriteLe(os, data_bytes, 4);
  // The cast keeps the two's complement bits, so -1 is written as FF FF.
  for (int16_t s : samples) WriteLe(os, static_cast<uint16_t>(s), 2);
  if (!os) throw std::runtime_error("cannot write " + path);
}

std::vector<int16_t> ToInt16(const std::vector<float> &samples) {
  std::vector<int16_t> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    // 0.5 becomes 16383.5, rounded to 16384; 1.2 becomes 39320, clamped to 32767.
    const float v = std::round(samples[i] * 32767.0f);
    out[i] = static_cast<int16_t>(std::fmax(-32768.0f, std::fmin(32767.0f, v)));
  }
  return out;
}

std::vector<float> Sine(int32_t sample_rate, float frequency, float seconds, float amplitude) {
  const size_t n = static_cast<size_t>(sample_rate * seconds);
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i] = amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / sample_rate);
  }
  return out;
}

std::vector<float> ToneSequence(int32_t sample_rate, const Tones &tones) {
  std::vector<float> samples;
  for (const auto &[frequency, seconds] : tones) {
    // Silence uses the same truncated length as Sine, so at 16000 Hz the first tone of
    // kOneTwoThree starts at sample 4800.
    const std::vector<float> piece =
        frequency == 0 ? std::vector<float>(static_cast<size_t>(sample_rate * seconds), 0.0f)
                       : Sine(sample_rate, frequency, seconds);
    samples.insert(samples.end(), piece.begin(), piece.end());
  }
  return samples;
}

}  // namespace trelvo::testing
