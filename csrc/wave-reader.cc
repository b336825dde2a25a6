#include "csrc/wave-reader.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>
#include <fstream>

#include "csrc/file-utils.h"
#include "csrc/huge-pages.h"
#include "csrc/log.h"

namespace trelvo {
namespace {

// The little-endian value of four characters, as chunk ids are read.
constexpr uint32_t Tag(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

constexpr uint32_t kRiff = Tag("RIFF");
constexpr uint32_t kWave = Tag("WAVE");
constexpr uint32_t kJunk = Tag("JUNK");
constexpr uint32_t kFmt = Tag("fmt ");
constexpr uint32_t kData = Tag("data");

uint32_t LittleEndian(const char *p, int n) {
  uint32_t value = 0;
  for (int i = n - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(p[i]);
  return value;
}

// Reads an unsigned little-endian field of n bytes; 0 when the input ends first.
uint32_t ReadField(std::istream &is, int n) {
  char buf[4] = {0, 0, 0, 0};
  is.read(buf, n);
  return is.gcount() == n ? LittleEndian(buf, n) : 0;
}

// Skips a chunk of `size` bytes (sizes are unsigned: a chunk never moves the read
// position backwards); false, with a log line, when it runs past the end of the input.
bool SkipChunk(std::istream &is, uint32_t id, uint32_t size) {
  is.ignore(size);
  if (static_cast<uint64_t>(is.gcount()) == size) return true;
  TRELVO_LOGE("Chunk 0x%08x declares %" PRIu32 " bytes, more than the file holds", id, size);
  return false;
}

// Bytes left in the stream; the largest value when the stream cannot tell.
uint64_t RemainingBytes(std::istream &is) {
  const std::streampos pos = is.tellg();
  if (pos < 0) return UINT64_MAX;
  is.seekg(0, std::ios::end);
  const std::streampos end = is.tellg();
  is.seekg(pos);
  return end >= pos ? static_cast<uint64_t>(end - pos) : UINT64_MAX;
}

// The fields of the format chunk ("fmt "), signed as they are checked.
struct WaveFormat {
  int16_t audio_format = 0;
  int16_t num_channels = 0;
  int32_t sample_rate = 0;
  int32_t byte_rate = 0;
  int16_t block_align = 0;
  int16_t bits_per_sample = 0;
  int16_t extra_size = 0;  // present only in a format chunk of 18 bytes
};

WaveFormat ParseFormat(const char *p, uint32_t size) {
  WaveFormat f;
  f.audio_format = static_cast<int16_t>(LittleEndian(p, 2));
  f.num_channels = static_cast<int16_t>(LittleEndian(p + 2, 2));
  f.sample_rate = static_cast<int32_t>(LittleEndian(p + 4, 4));
  f.byte_rate = static_cast<int32_t>(LittleEndian(p + 8, 4));
  f.block_align = static_cast<int16_t>(LittleEndian(p + 12, 2));
  f.bits_per_sample = static_cast<int16_t>(LittleEndian(p + 14, 2));
  if (size == 18) f.extra_size = static_cast<int16_t>(LittleEndian(p + 16, 2));
  return f;
}

// Checks the format chunk; logs the first problem found.
bool CheckFormat(const WaveFormat &f, uint32_t size) {
  if (f.audio_format != 1 && f.audio_format != 3) {
    TRELVO_LOGE("Expected audio_format 1. Given: %d\n", f.audio_format);
    if (f.audio_format == -2) TRELVO_LOGE("We don't support WAVE_FORMAT_EXTENSIBLE files.");
    return false;
  }
  if (f.num_channels <= 0) {
    TRELVO_LOGE("Invalid num_channels: %d. Expected > 0", f.num_channels);
    return false;
  }
  if (f.sample_rate <= 0) {
    TRELVO_LOGE("Invalid sample_rate: %d. Expected > 0", f.sample_rate);
    return false;
  }
  // 64-bit products: a hostile header must not overflow the arithmetic.
  const int64_t bits = f.bits_per_sample;
  const int64_t expected_byte_rate = bits * f.num_channels * f.sample_rate / 8;
  if (f.byte_rate != expected_byte_rate) {
    TRELVO_LOGE("Incorrect byte rate: %d. Expected: %" PRId64, f.byte_rate, expected_byte_rate);
    return false;
  }
  const int64_t expected_block_align = bits * f.num_channels / 8;
  if (f.block_align != expected_block_align) {
    TRELVO_LOGE("Incorrect block align: %d. Expected: %" PRId64 "\n", f.block_align,
                expected_block_align);
    return false;
  }
  if (f.bits_per_sample != 8 && f.bits_per_sample != 16 && f.bits_per_sample != 32) {
    TRELVO_LOGE("Expected bits_per_sample 8, 16 or 32. Given: %d\n", f.bits_per_sample);
    return false;
  }
  if (size == 18 && f.extra_size != 0) {
    TRELVO_LOGE("Extra size should be 0 for wave from NAudio. Current extra size %d\n",
                f.extra_size);
    return false;
  }
  return true;
}

// Sample conversions (distinct lambda types, so that each conversion loop is inlined).
constexpr auto kPcm8 = [](const char *p) { return static_cast<uint8_t>(*p) / 128.0f - 1.0f; };
constexpr auto kPcm16 = [](const char *p) {
  return static_cast<int16_t>(LittleEndian(p, 2)) / 32768.0f;
};
constexpr auto kPcm32 = [](const char *p) {
  return static_cast<float>(static_cast<int32_t>(LittleEndian(p, 4))) / 2147483648.0f;
};
constexpr auto kFloat32 = [](const char *p) {
  const uint32_t bits = LittleEndian(p, 4);
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
};

// Appends the `frames` samples of one channel, every `frame_bytes` bytes from `p`, to
// `channel`. They are converted in pieces that stay in the cache and appended from
// there: the channel's memory is written once, never zero-filled first.
template <typename Convert>
void AppendSamples(const char *p, size_t frames, size_t frame_bytes, Convert convert,
                   std::vector<float> *channel) {
  constexpr size_t kPiece = 4096;
  std::array<float, kPiece> piece;
  for (size_t done = 0; done < frames; done += kPiece) {
    const size_t k = std::min(kPiece, frames - done);
    for (size_t i = 0; i < k; ++i, p += frame_bytes) piece[i] = convert(p);
    channel->insert(channel->end(), piece.begin(), piece.begin() + k);
  }
}

// Reads `num_bytes` of interleaved samples block by block and splits them into
// channels; a trailing partial frame is read but dropped. False when the input ends
// first. `known_size` tells that the input holds all the bytes: each channel then takes
// its whole memory at once; otherwise (an input that cannot tell its size, whose header
// could declare any size) the channels grow as the bytes arrive.
template <typename Convert>
bool ReadSamples(std::istream &is, uint64_t num_bytes, bool known_size, int sample_bytes,
                 Convert convert, std::vector<std::vector<float>> *channels) {
  const size_t num_channels = channels->size();
  const size_t frame_bytes = sample_bytes * num_channels;
  if (known_size) {
    for (auto &channel : *channels) {
      // Huge pages are asked for before the samples first touch the memory.
      channel.reserve(num_bytes / frame_bytes);
      AdviseHugePages(channel.data(), channel.capacity() * sizeof(float));
    }
  }
  const size_t block = std::max<size_t>(1, (size_t{1} << 20) / frame_bytes) * frame_bytes;
  std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(block, num_bytes)));
  for (uint64_t left = num_bytes; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block, left));
    is.read(buffer.data(), static_cast<std::streamsize>(n));
    if (static_cast<size_t>(is.gcount()) != n) return false;
    left -= n;
    for (size_t c = 0; c < num_channels; ++c) {
      AppendSamples(buffer.data() + c * sample_bytes, n / frame_bytes, frame_bytes, convert,
                    &(*channels)[c]);
    }
  }
  return true;
}

}  // namespace

std::vector<std::vector<float>> ReadWaveImpl(std::istream &is, int32_t *sample_rate, bool *is_ok) {
  *is_ok = false;
  const uint32_t chunk_id = ReadField(is, 4);
  if (chunk_id != kRiff) {
    TRELVO_LOGE("Expected chunk_id RIFF. Given: 0x%08x\n", chunk_id);
    return {};
  }
  ReadField(is, 4);  // chunk_size
  const uint32_t format = ReadField(is, 4);
  if (format != kWave) {
    TRELVO_LOGE("Expected format WAVE. Given: 0x%08x\n", format);
    return {};
  }

  uint32_t subchunk1_id = ReadField(is, 4);
  uint32_t subchunk1_size = ReadField(is, 4);
  if (subchunk1_id == kJunk) {
    if (!SkipChunk(is, subchunk1_id, subchunk1_size)) return {};
    subchunk1_id = ReadField(is, 4);
    subchunk1_size = ReadField(is, 4);
  }
  if (subchunk1_id != kFmt) {
    TRELVO_LOGE("Expected subchunk1_id 0x20746d66. Given: 0x%08x\n", subchunk1_id);
    return {};
  }
  if (subchunk1_size != 16 && subchunk1_size != 18) {
    TRELVO_LOGE("Expected subchunk1_size 16. Given: %d\n", static_cast<int32_t>(subchunk1_size));
    return {};
  }
  char fmt[18];
  is.read(fmt, subchunk1_size);
  if (static_cast<uint32_t>(is.gcount()) != subchunk1_size) {
    TRELVO_LOGE("The format chunk is truncated: %d of %d bytes", static_cast<int>(is.gcount()),
                static_cast<int>(subchunk1_size));
    return {};
  }
  const WaveFormat f = ParseFormat(fmt, subchunk1_size);
  if (!CheckFormat(f, subchunk1_size)) return {};

  uint32_t id = ReadField(is, 4);
  uint32_t data_size = ReadField(is, 4);
  while (is && id != kData) {
    if (!SkipChunk(is, id, data_size)) return {};
    id = ReadField(is, 4);
    data_size = ReadField(is, 4);
  }
  if (!is) return {};  // no data chunk before the end of the input

  *sample_rate = f.sample_rate;
  const bool integer = f.audio_format == 1;
  if ((f.bits_per_sample == 8 || f.bits_per_sample == 16) && !integer) {
    TRELVO_LOGE(
        "Unsupported %d bits per sample and audio format: %d. Supported values are: 8, 16, 32.",
        f.bits_per_sample, f.audio_format);
    return {};
  }
  const int sample_bytes = f.bits_per_sample / 8;
  const uint64_t num_bytes = data_size / sample_bytes * static_cast<uint64_t>(sample_bytes);
  const uint64_t available = RemainingBytes(is);
  const bool known_size = available != UINT64_MAX;
  std::vector<std::vector<float>> channels(f.num_channels);
  bool read = num_bytes <= available;
  if (read && f.bits_per_sample == 8) {
    read = ReadSamples(is, num_bytes, known_size, 1, kPcm8, &channels);
  } else if (read && f.bits_per_sample == 16) {
    read = ReadSamples(is, num_bytes, known_size, 2, kPcm16, &channels);
  } else if (read && integer) {
    read = ReadSamples(is, num_bytes, known_size, 4, kPcm32, &channels);
  } else if (read) {
    read = ReadSamples(is, num_bytes, known_size, 4, kFloat32, &channels);
  }
  if (!read) {
    TRELVO_LOGE("Failed to read %" PRIu32 " bytes", data_size);
    return {};
  }
  *is_ok = true;
  return channels;
}

std::vector<float> ReadWave(const std::string &filename, int32_t *sample_rate, bool *is_ok) {
  *is_ok = false;
  if (filename.empty()) {
    TRELVO_LOGE("Filename is empty");
    return {};
  }
  if (!FileExists(filename)) {
    TRELVO_LOGE("Filename '%s' does not exist", filename.c_str());
    return {};
  }
  std::ifstream is(filename, std::ios::binary);
  std::vector<std::vector<float>> channels = ReadWaveImpl(is, sample_rate, is_ok);
  if (!*is_ok) return {};
  if (channels.size() > 1) {
    TRELVO_LOGE("Warning: %d channels are found. We only use the first channel.\n",
                static_cast<int>(channels.size()));
  }
  return std::move(channels[0]);
}

}  // namespace trelvo
