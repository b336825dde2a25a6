/*
 * Tests the WAVE readers ReadWaveImpl and ReadWave. WaveParts builds a RIFF/WAVE byte string from
 * fields that each case may alter, and Parse feeds it to ReadWaveImpl through an in-memory stream
 * while capturing stderr. The tests then check the ok flag, the sample rate, the per-channel
 * samples and the logged text. PipeBuffer gives a stream that cannot seek, so the reader must grow
 * its channels as bytes arrive. The last tests compare against Python's wave module and against
 * files converted by sox from system sound directories.
 */
#include "csrc/wave-reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::HasSubstr;

// Emits the low `bytes` bytes of value, least significant first, and drops higher bits; Le(0x8000,
// 2) gives the bytes 0x00, 0x80.
std::string Le(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return out;
}

// Writes no pad byte after an odd body, which the "odd JUNK, no pad byte" case relies on.
std::string Chunk(const std::string &id, const std::string &body) {
  return id + Le(static_cast<uint32_t>(body.size()), 4) + body;
}

// The parts of a wave file, each of which a test case may spoil.
struct WaveParts {
  std::string riff = "RIFF";
  std::string wave = "WAVE";
  std::string before_fmt;  // whole chunks before the format chunk
  std::string fmt_id = "fmt ";
  uint32_t fmt_size = 16;
  uint16_t audio_format = 1;
  uint16_t num_channels = 1;
  uint32_t sample_rate = 16000;
  uint16_t bits_per_sample = 16;
  // Derived as sample_rate * num_channels * bits_per_sample / 8; the defaults give 16000 * 1 * 16
  // / 8 = 32000.
  std::optional<uint32_t> byte_rate;    // computed when absent
  std::optional<uint16_t> block_align;  // computed when absent
  uint16_t extra_size = 0;              // written when fmt_size is 18
  std::string before_data;              // whole chunks between format and data
  bool has_data = true;
  // Setting this lets the declared data size differ from the bytes actually written, for the
  // truncated and streamed cases.
  std::optional<uint32_t> data_size;  // the size of `data` when absent
  std::string data;

  // Always writes the 16 standard format bytes, whatever fmt_size declares; a size of 40 is still
  // rejected from the declared size alone. The RIFF size is measured last, from the assembled
  // body.
  std::string Bytes() const {
    std::string fmt = Le(audio_format, 2) + Le(num_channels, 2) + Le(sample_rate, 4) +
                      Le(byte_rate.value_or(sample_rate * num_channels * bits_per_sample / 8), 4) +
                      Le(block_align.value_or(num_channels * bits_per_sample / 8), 2) +
                      Le(bits_per_sample, 2);
    if (fmt_size == 18) fmt += Le(extra_size, 2);
    std::string body = wave + before_fmt + fmt_id + Le(fmt_size, 4) + fmt + before_data;
    if (has_data) {
      body += "data" + Le(data_size.value_or(static_cast<uint32_t>(data.size())), 4) + data;
    }
    return riff + Le(static_cast<uint32_t>(body.size()), 4) + body;
  }
};

// sample_rate starts at -1 so a test can tell whether the reader wrote it.
struct Parsed {
  bool ok = false;
  int32_t sample_rate = -1;
  std::vector<std::vector<float>> channels;
  std::string log;
};

// Captures stderr around the call so that `log` holds exactly what the reader printed for this
// input.
Parsed Parse(const std::string &bytes) {
  std::istringstream is(bytes);
  Parsed p;
  ::testing::internal::CaptureStderr();
  p.channels = ReadWaveImpl(is, &p.sample_rate, &p.ok);
  p.log = ::testing::internal::GetCapturedStderr();
  return p;
}

// Copies the floats' in-memory bytes unchanged, so the data chunk holds their exact bit patterns.
std::string Floats32(const std::vector<float> &values) {
  std::string out(values.size() * 4, '\0');
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

TEST(WaveReaderTest, ReadsEverySampleFormat) {
  const float tiny = 1.0e-30f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char *name;
    uint16_t bits, audio_format;
    std::string data;
    std::vector<float> expected;
  } cases[] = {
      {"pcm16", 16, 1, Le(0x8000, 2) + Le(0, 2) + Le(16384, 2), {-1.0f, 0.0f, 0.5f}},
      {"pcm16 odd size", 16, 1, Le(0x7fff, 2) + "\x01", {32767 / 32768.0f}},
      {"pcm8", 8, 1, std::string("\x00\x80\xff", 3), {-1.0f, 0.0f, 0.9921875f}},
      {"pcm32", 32, 1, Le(0x80000000u, 4) + Le(0x40000000, 4) + "\x01\x02", {-1.0f, 0.5f}},
      {"float32", 32, 3, Floats32({-0.25f, tiny, 1.5f}), {-0.25f, tiny, 1.5f}},
  };
  for (const auto &c : cases) {
    WaveParts w;
    w.bits_per_sample = c.bits;
    w.audio_format = c.audio_format;
    w.sample_rate = 8000;
    w.data = c.data;
    const Parsed p = Parse(w.Bytes());
    ASSERT_TRUE(p.ok) << c.name << p.log;
    EXPECT_EQ(p.sample_rate, 8000) << c.name;
    ASSERT_EQ(p.channels.size(), 1u) << c.name;
    EXPECT_EQ(p.channels[0], c.expected) << c.name;
    // A valid mono file must produce no log output at all.
    EXPECT_EQ(p.log, "") << c.name;
  }
  // Float data is returned bit for bit, NaN included.
  WaveParts w;
  w.bits_per_sample = 32;
  w.audio_format = 3;
  // NaN never compares equal to itself, so the result is checked by its bytes rather than with
  // EXPECT_EQ on floats.
  w.data = Floats32({nan});
  const Parsed p = Parse(w.Bytes());
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(Floats32(p.channels[0]), w.data);
}

TEST(WaveReaderTest, AcceptedLayouts) {
  const struct {
    const char *name;
    std::function<void(WaveParts *)> change;
  } cases[] = {
      {"JUNK before fmt", [](WaveParts *w) { w->before_fmt = Chunk("JUNK", std::string(28, 0)); }},
      {"odd JUNK, no pad byte", [](WaveParts *w) { w->before_fmt = Chunk("JUNK", "abc"); }},
      {"LIST and fact before data",
       [](WaveParts *w) { w->before_data = Chunk("LIST", "INFOxyz!") + Chunk("fact", "1234"); }},
      {"fmt of 18 bytes", [](WaveParts *w) { w->fmt_size = 18; }},
      {"empty data", [](WaveParts *w) { w->data.clear(); }},
  };
  for (const auto &c : cases) {
    WaveParts w;
    w.data = Le(16384, 2);
    c.change(&w);
    const Parsed p = Parse(w.Bytes());
    EXPECT_TRUE(p.ok) << c.name << p.log;
    EXPECT_EQ(p.sample_rate, 16000) << c.name;
  }
}

// Seven 16-bit samples in three channels make 14 bytes. With frames of 6 bytes, 14 / 6 = 2 frames
// are split out and the seventh sample is dropped. Channel 0 takes samples 1 and 4, channel 2
// takes 3 and 6, and channel 1, holding 2 and 5, is left unchecked.
TEST(WaveReaderTest, SeveralChannels) {
  WaveParts w;
  w.num_channels = 3;
  // Two whole frames and one unpaired sample.
  w.data = Le(1, 2) + Le(2, 2) + Le(3, 2) + Le(4, 2) + Le(5, 2) + Le(6, 2) + Le(7, 2);
  const Parsed p = Parse(w.Bytes());
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.channels.size(), 3u);
  EXPECT_EQ(p.channels[0], (std::vector<float>{1 / 32768.0f, 4 / 32768.0f}));
  EXPECT_EQ(p.channels[2], (std::vector<float>{3 / 32768.0f, 6 / 32768.0f}));
}

// An input that cannot tell its size or seek, as a pipe.
class PipeBuffer : public std::streambuf {
 public:
  // The get area spans the whole string, but std::streambuf's default seekoff fails. tellg
  // therefore returns -1, and the reader treats the size as unknown.
  explicit PipeBuffer(std::string bytes) : bytes_(std::move(bytes)) {
    setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
  }

 private:
  // Owns the bytes the get pointers refer to, so it must live as long as the buffer.
  std::string bytes_;
};

// Data of more than one read block (1 MiB) in stereo with an unpaired last sample: every
// frame lands in its place, read from a file-like input (channels sized once) and from a
// pipe (channels grown as the bytes arrive); a pipe that ends early fails.
TEST(WaveReaderTest, ManyBlocksFromSeekableAndPipedInputs) {
  WaveParts w;
  w.num_channels = 2;
  // The case spans two blocks: 300000 frames of 4 bytes plus one 2-byte sample make 1200002 bytes.
  // Stereo 16-bit blocks are 1048576 bytes, so the second block holds 151426 bytes, that is 37856
  // frames plus the 2 dropped bytes.
  constexpr uint32_t kFrames = 300000;
  // Left counts up and right counts down, both within the positive int16 range, so a swapped or
  // shifted frame shows as a mismatch.
  for (uint32_t i = 0; i < kFrames; ++i) w.data += Le(i % 32768, 2) + Le(32767 - i % 32768, 2);
  w.data += Le(7, 2);
  std::vector<float> left(kFrames), right(kFrames);
  for (uint32_t i = 0; i < kFrames; ++i) {
    left[i] = static_cast<float>(i % 32768) / 32768.0f;
    right[i] = static_cast<float>(32767 - i % 32768) / 32768.0f;
  }
  const Parsed file = Parse(w.Bytes());
  ASSERT_TRUE(file.ok) << file.log;
  EXPECT_EQ(file.channels, (std::vector<std::vector<float>>{left, right}));

  PipeBuffer pipe(w.Bytes());
  std::istream is(&pipe);
  Parsed piped;
  piped.channels = ReadWaveImpl(is, &piped.sample_rate, &piped.ok);
  ASSERT_TRUE(piped.ok);
  EXPECT_EQ(piped.channels, file.channels);

  // Declaring 4 bytes more than exist makes the size 1200006. The pipe cannot report what remains,
  // so the shortfall is found only when a read comes up short, and the message quotes the declared
  // size.
  w.data_size = static_cast<uint32_t>(w.data.size()) + 4;
  PipeBuffer short_pipe(w.Bytes());
  std::istream short_is(&short_pipe);
  ::testing::internal::CaptureStderr();
  // piped.ok is still true from the previous read, so the later EXPECT_FALSE shows the reader
  // resets it.
  EXPECT_TRUE(ReadWaveImpl(short_is, &piped.sample_rate, &piped.ok).empty());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Failed to read 1200006 bytes"));
  EXPECT_FALSE(piped.ok);
}

// Each case spoils one field of a valid file. Chunk ids are logged as their four bytes read as a
// little-endian hex value.
TEST(WaveReaderTest, RejectsMalformedFiles) {
  const struct {
    const char *name;
    std::function<void(WaveParts *)> change;
    std::string message;
  } cases[] = {
      {"not RIFF", [](WaveParts *w) { w->riff = "RIFX"; },
       "Expected chunk_id RIFF. Given: 0x58464952\n\n"},
      {"not WAVE", [](WaveParts *w) { w->wave = "AVI "; },
       "Expected format WAVE. Given: 0x20495641\n"},
      {"LIST before fmt", [](WaveParts *w) { w->before_fmt = Chunk("LIST", "abcd"); },
       "Expected subchunk1_id 0x20746d66. Given: 0x5453494c\n"},
      {"two JUNK chunks",
       [](WaveParts *w) { w->before_fmt = Chunk("JUNK", "ab") + Chunk("JUNK", "cd"); },
       "Expected subchunk1_id 0x20746d66. Given: 0x4b4e554a\n"},
      {"JUNK past the end", [](WaveParts *w) { w->before_fmt = "JUNK" + Le(0xfffffff8u, 4); },
       "Chunk 0x4b4e554a declares 4294967288 bytes, more than the file holds"},
      {"extensible layout", [](WaveParts *w) { w->fmt_size = 40; },
       "Expected subchunk1_size 16. Given: 40\n"},
      {"extensible tag", [](WaveParts *w) { w->audio_format = 0xfffe; },
       "Expected audio_format 1. Given: -2\n\n"},
      {"a-law", [](WaveParts *w) { w->audio_format = 6; }, "Expected audio_format 1. Given: 6\n"},
      {"zero channels", [](WaveParts *w) { w->num_channels = 0; },
       "Invalid num_channels: 0. Expected > 0"},
      {"negative channels", [](WaveParts *w) { w->num_channels = 0x8000; },
       "Invalid num_channels: -32768. Expected > 0"},
      {"zero sample rate", [](WaveParts *w) { w->sample_rate = 0; },
       "Invalid sample_rate: 0. Expected > 0"},
      {"byte rate off by one", [](WaveParts *w) { w->byte_rate = 32001; },
       "Incorrect byte rate: 32001. Expected: 32000"},
      {"byte rate overflowing 32 bits",
       [](WaveParts *w) {
         w->num_channels = 0x7fff;
         w->bits_per_sample = 32;
         w->sample_rate = 0x7fffffff;
         w->byte_rate = 0;
         w->block_align = 0;
       },
       "Incorrect byte rate: 0. Expected: 281466386644996"},
      {"block align", [](WaveParts *w) { w->block_align = 4; },
       "Incorrect block align: 4. Expected: 2\n"},
      {"24 bits", [](WaveParts *w) { w->bits_per_sample = 24; },
       "Expected bits_per_sample 8, 16 or 32. Given: 24\n"},
      {"extra size",
       [](WaveParts *w) {
         w->fmt_size = 18;
         w->extra_size = 22;
       },
       "Extra size should be 0 for wave from NAudio. Current extra size 22\n"},
      {"16-bit float", [](WaveParts *w) { w->audio_format = 3; },
       "Unsupported 16 bits per sample and audio format: 3. Supported values are: 8, 16, 32."},
      {"chunk of size -8 before data",
       [](WaveParts *w) { w->before_data = "LIST" + Le(0xfffffff8u, 4) + "abcd"; },
       "Chunk 0x5453494c declares 4294967288 bytes, more than the file holds"},
      {"data past the end", [](WaveParts *w) { w->data_size = 100; }, "Failed to read 100 bytes"},
      {"streamed data size", [](WaveParts *w) { w->data_size = 0xffffffffu; },
       "Failed to read 4294967295 bytes"},
      {"32-bit streamed data size",
       [](WaveParts *w) {
         w->bits_per_sample = 32;
         w->data_size = 0xffffffffu;
       },
       "Failed to read 4294967295 bytes"},
  };
  for (const auto &c : cases) {
    WaveParts w;
    // Four 16-bit samples, 8 bytes, so the unspoiled file would read successfully.
    w.data = Le(1, 2) + Le(2, 2) + Le(3, 2) + Le(4, 2);
    c.change(&w);
    const Parsed p = Parse(w.Bytes());
    EXPECT_FALSE(p.ok) << c.name;
    EXPECT_TRUE(p.channels.empty()) << c.name;
    EXPECT_THAT(p.log, HasSubstr(c.message)) << c.name;
  }
}

TEST(WaveReaderTest, ExtensibleTagGivesSecondLine) {
  WaveParts w;
  w.audio_format = 0xfffe;
  EXPECT_THAT(Parse(w.Bytes()).log, HasSubstr("We don't support WAVE_FORMAT_EXTENSIBLE files.\n"));
}

// Every proper prefix of a valid file must fail. An empty input yields the id 0, because a short
// read returns 0.
TEST(WaveReaderTest, TruncatedFilesFailCleanly) {
  WaveParts w;
  w.data = Le(1, 2) + Le(2, 2);
  const std::string bytes = w.Bytes();
  for (size_t n = 0; n < bytes.size(); ++n) {
    const Parsed p = Parse(bytes.substr(0, n));
    EXPECT_FALSE(p.ok) << n;
  }
  EXPECT_THAT(Parse("").log, HasSubstr("Expected chunk_id RIFF. Given: 0x00000000"));
  // The first 30 bytes are 12 of RIFF header and 8 of fmt header, leaving 10 of the 16 format
  // bytes.
  EXPECT_THAT(Parse(bytes.substr(0, 30)).log, HasSubstr("The format chunk is truncated: 10 of 16"));
  // Without a data chunk the reader fails silently.
  w.has_data = false;
  w.before_data = Chunk("LIST", "abcd");
  const Parsed p = Parse(w.Bytes());
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.log, "");
}

// WaveParts has no data by default, so declaring 10 bytes fails the read. The rate is still
// reported because it is set as soon as the data chunk header is found.
TEST(WaveReaderTest, SampleRateIsHandedOutBeforeDataIsRead) {
  WaveParts w;
  w.sample_rate = 22050;
  w.data_size = 10;
  const Parsed p = Parse(w.Bytes());
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.sample_rate, 22050);
}

TEST(WaveReaderTest, ReadWaveKeepsFirstChannelAndChecksName) {
  testing::TempDir dir;
  const std::string stereo = dir.File("stereo.wav");
  // The expected first channel, 100 and 200, shows five values interleaved as two frames, with the
  // unpaired 300 dropped.
  testing::WriteWave16(stereo, 8000, {100, -100, 200, -200, 300}, 2);
  int32_t rate = 0;
  bool ok = false;
  ::testing::internal::CaptureStderr();
  const std::vector<float> samples = ReadWave(stereo, &rate, &ok);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("Warning: 2 channels are found. We only use the first channel.\n\n"));
  EXPECT_TRUE(ok);
  EXPECT_EQ(rate, 8000);
  EXPECT_EQ(samples, (std::vector<float>{100 / 32768.0f, 200 / 32768.0f}));

  const struct {
    std::string name, message;
  } failures[] = {
      {"", "Filename is empty"},
      {dir.File("missing.wav"), "Filename '" + dir.File("missing.wav") + "' does not exist"},
      {dir.path(), "Filename '" + dir.path() + "' does not exist"}};
  for (const auto &f : failures) {
    ok = true;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(ReadWave(f.name, &rate, &ok).empty());
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(f.message));
    EXPECT_FALSE(ok);
  }
}

// Real speech, compared with Python's wave module as an independent reader of PCM files.
// Python writes, per file, "channels width rate" and the first channel's integer samples.
constexpr char kPythonReader[] = R"(
import sys, wave
import numpy as np
for path, out in zip(sys.argv[1::2], sys.argv[2::2]):
    with wave.open(path) as w:
        n, width, rate = w.getnchannels(), w.getsampwidth(), w.getframerate()
        raw = w.readframes(w.getnframes())
    values = np.frombuffer(raw, {1: "u1", 2: "<i2", 4: "<i4"}[width])[::n]
    with open(out, "w") as f:
        f.write("%d %d %d\n" % (n, width, rate))
        f.write("\n".join(map(str, values.tolist())))
)";

// Holds the channel count, the sample width in bytes and the rate, followed by the first channel's
// samples scaled as the reader scales them.
struct Reference {
  int channels = 0, width = 0, rate = 0;
  std::vector<float> samples;
};

// The scale follows the width. For width 1, unsigned bytes map through x/128 - 1; for width 2 the
// divisor is 32768; any other width is treated as 4 bytes with a divisor of 2^31. int64_t holds
// every value Python prints.
Reference ReadReference(const std::string &path) {
  std::ifstream is(path);
  Reference r;
  is >> r.channels >> r.width >> r.rate;
  int64_t x;
  while (is >> x) {
    switch (r.width) {
      case 1:
        r.samples.push_back(x / 128.0f - 1.0f);
        break;
      case 2:
        r.samples.push_back(x / 32768.0f);
        break;
      default:
        r.samples.push_back(static_cast<float>(x) / 2147483648.0f);
        break;
    }
  }
  return r;
}

// Compares long sample vectors, naming the first difference instead of printing both.
::testing::AssertionResult SameSamples(const std::vector<float> &a, const std::vector<float> &b) {
  if (a.size() != b.size()) {
    return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      return ::testing::AssertionFailure() << "sample " << i << ": " << a[i] << " vs " << b[i];
    }
  }
  return ::testing::AssertionSuccess();
}

void Sox(const std::vector<std::string> &args) {
  const testing::ProgramResult r = testing::RunProgram("/usr/bin/sox", args);
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

TEST(WaveReaderTest, RealSpeechMatchesPythonWaveModule) {
  std::vector<std::string> files;
  for (const char *folder :
       {"/usr/share/pocketsphinx/test/data/cards", "/usr/share/pocketsphinx/test/data/librivox",
        "/usr/share/sounds/alsa"}) {
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder << " (see scripts/setup.sh)";
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == ".wav") files.push_back(entry.path().string());
    }
  }
  ASSERT_GE(files.size(), 15u);
  // The same speech in the other sample formats and with two distinct channels.
  testing::TempDir dir;
  const std::string alsa = "/usr/share/sounds/alsa/Front_Center.wav";
  const std::string other = "/usr/share/sounds/alsa/Rear_Left.wav";
  // Converts the same speech with sox into 8-bit and 32-bit files. The wavpcm type keeps a plain
  // 16-byte PCM format chunk for 32 bits. The -M option merges two recordings into one stereo file
  // with distinct channels.
  Sox({alsa, "-b", "8", dir.File("u8.wav")});
  Sox({alsa, "-t", "wavpcm", "-b", "32", dir.File("s32.wav")});
  Sox({"-M", alsa, other, dir.File("stereo.wav")});
  for (const char *name : {"u8.wav", "s32.wav", "stereo.wav"}) files.push_back(dir.File(name));

  // Under -c, sys.argv[0] is "-c", so the script pairs argv[1::2] inputs with argv[2::2] output
  // paths.
  std::vector<std::string> args = {"-c", kPythonReader};
  for (size_t i = 0; i < files.size(); ++i) {
    args.push_back(files[i]);
    args.push_back(dir.File(std::to_string(i) + ".txt"));
  }
  const testing::ProgramResult python = testing::RunProgram("/usr/bin/python3", args);
  ASSERT_EQ(python.exit_status, 0) << python.err;

  for (size_t i = 0; i < files.size(); ++i) {
    const Reference ref = ReadReference(dir.File(std::to_string(i) + ".txt"));
    int32_t rate = 0;
    bool ok = false;
    ::testing::internal::CaptureStderr();
    const std::vector<float> samples = ReadWave(files[i], &rate, &ok);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << files[i];
    EXPECT_EQ(rate, ref.rate) << files[i];
    EXPECT_GT(samples.size(), 1000u) << files[i];
    EXPECT_TRUE(SameSamples(samples, ref.samples)) << files[i];
  }
}

TEST(WaveReaderTest, FloatFileMatchesItsSixteenBitSource) {
  testing::TempDir dir;
  const std::string source = "/usr/share/pocketsphinx/test/data/cards/001.wav";
  // Every 16-bit value divided by 32768 is exactly representable as a float, so the float file
  // must match the 16-bit read sample for sample.
  Sox({source, "-e", "floating-point", "-b", "32", dir.File("f32.wav")});
  int32_t rate = 0, float_rate = 0;
  bool ok = false, float_ok = false;
  const std::vector<float> expected = ReadWave(source, &rate, &ok);
  const std::vector<float> samples = ReadWave(dir.File("f32.wav"), &float_rate, &float_ok);
  ASSERT_TRUE(ok && float_ok);
  EXPECT_EQ(float_rate, 16000);
  EXPECT_TRUE(SameSamples(samples, expected));
}

}  // namespace
}  // namespace trelvo
