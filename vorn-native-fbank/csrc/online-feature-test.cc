/*
 * Tests the streaming feature classes against stored reference arrays and checks framing and
 * storage rules. The tests cover fbank, MFCC, whisper and raw frames, and they check that feeding
 * the signal in chunks gives bit-identical frames. They also check frame counts before and after
 * InputFinished, error messages for misuse, and RecyclingVector's absolute indexing after pops and
 * size limits. Each test builds fresh objects, feeds samples through AcceptWaveform, finishes the
 * input, then reads frames by index.
 */
#include "vorn-native-fbank/csrc/online-feature.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "vorn-native-fbank/csrc/test-reference.h"

namespace vornfbank {
namespace {

using testing::MaxAbsDiff;
using testing::MaxRelDiff;
using testing::ReadRef;
using testing::RefArray;

// Loaded once and shared by every test.
const std::vector<float> &Signal() {
  static const std::vector<float> signal = ReadRef("signal").Floats();
  return signal;
}

// Feeds the samples in pieces of `chunk` (all at once for 0), finishes, returns all frames.
template <class F>
std::vector<float> Compute(F *feature, float rate, const std::vector<float> &x, size_t chunk) {
  // A chunk of 0 means the whole signal in a single call. std::min shortens the last piece when
  // the size does not divide evenly.
  if (chunk == 0) chunk = x.size();
  for (size_t i = 0; i < x.size(); i += chunk) {
    const size_t n = std::min(chunk, x.size() - i);
    feature->AcceptWaveform(rate, x.data() + i, static_cast<int32_t>(n));
  }
  feature->InputFinished();
  std::vector<float> frames;
  // Frames are concatenated, so frame f starts at f * Dim().
  for (int32_t f = 0; f < feature->NumFramesReady(); ++f) {
    const float *p = feature->GetFrame(f);
    frames.insert(frames.end(), p, p + feature->Dim());
  }
  return frames;
}

FbankOptions Fbank(float rate, int32_t bins) {
  FbankOptions o;
  o.frame_opts.samp_freq = rate;
  // Dither is off so that outputs are deterministic and can be compared with the references.
  o.frame_opts.dither = 0;
  o.mel_opts.num_bins = bins;
  return o;
}

struct FbankCase {
  const char *ref;
  std::function<FbankOptions()> make;
};

// Each case names its reference array and builds its options. "fbank-program" uses high_freq -400,
// which means 7600 Hz at 16000 Hz. "fbank-nemo" uses the librosa builder with its default "slaney"
// norm over 0 to 8000 Hz. "fbank-8k-magnitude" ends at 3800 Hz under a 4000 Hz Nyquist frequency.
const FbankCase kFbankCases[] = {
    {"fbank-default", [] { return Fbank(16000, 23); }},
    {"fbank-program",
     [] {
       FbankOptions o = Fbank(16000, 80);
       o.mel_opts.high_freq = -400;
       o.frame_opts.snip_edges = false;
       return o;
     }},
    {"fbank-nemo",
     [] {
       FbankOptions o = Fbank(16000, 80);
       o.mel_opts.low_freq = 0;
       o.mel_opts.high_freq = 0;
       o.mel_opts.is_librosa = true;
       o.frame_opts.window_type = "hann";
       o.frame_opts.remove_dc_offset = false;
       o.frame_opts.snip_edges = false;
       o.clamp_to_log_floor = false;
       o.log_floor = 5.9604645e-08f;
       return o;
     }},
    {"fbank-medasr",
     [] {
       FbankOptions o = Fbank(16000, 128);
       o.mel_opts.low_freq = 125;
       o.mel_opts.high_freq = 7500;
       o.frame_opts.window_type = "hanning";
       o.frame_opts.remove_dc_offset = false;
       o.frame_opts.preemph_coeff = 0;
       return o;
     }},
    {"fbank-energy",
     [] {
       FbankOptions o = Fbank(16000, 23);
       o.use_energy = true;
       return o;
     }},
    {"fbank-energy-htk",
     [] {
       FbankOptions o = Fbank(16000, 23);
       o.use_energy = true;
       o.raw_energy = false;
       o.htk_compat = true;
       return o;
     }},
    {"fbank-8k-magnitude",
     [] {
       FbankOptions o = Fbank(8000, 23);
       o.frame_opts.window_type = "hamming";
       o.frame_opts.round_to_power_of_two = false;
       o.use_power = false;
       o.mel_opts.high_freq = 3800;
       return o;
     }},
    {"fbank-blackman-31ms",
     [] {
       FbankOptions o = Fbank(16000, 30);
       o.frame_opts.window_type = "blackman";
       // At 16000 Hz, 31.25 ms is 500 samples.
       o.frame_opts.frame_length_ms = 31.25f;
       o.frame_opts.snip_edges = false;
       return o;
     }},
};

// The frames must match each reference to within 1e-3 absolute.
TEST(OnlineFbank, MatchesReferenceFeatures) {
  for (const FbankCase &c : kFbankCases) {
    const FbankOptions opts = c.make();
    OnlineFbank fbank(opts);
    const std::vector<float> frames = Compute(&fbank, opts.frame_opts.samp_freq, Signal(), 0);
    EXPECT_LT(MaxAbsDiff(frames, ReadRef(c.ref)), 1e-3) << c.ref;
  }
}

// The chunk sizes include single samples, one frame shift (160) and one less than a 400-sample
// window. EXPECT_EQ on the vectors demands exact equality, not closeness.
TEST(OnlineFbank, ChunksGiveTheSameFramesAsOneCall) {
  for (const FbankCase &c : kFbankCases) {
    const FbankOptions opts = c.make();
    OnlineFbank whole(opts);
    const std::vector<float> expected = Compute(&whole, opts.frame_opts.samp_freq, Signal(), 0);
    for (size_t chunk : {1, 37, 160, 399, 4000}) {
      OnlineFbank pieces(opts);
      EXPECT_EQ(Compute(&pieces, opts.frame_opts.samp_freq, Signal(), chunk), expected)
          << c.ref << " chunk " << chunk;
    }
  }
}

// Dither must change the output, yet every value must stay finite and within 0.05 of the
// undithered frames.
TEST(OnlineFbank, DefaultDitherStaysFiniteAndSmall) {
  FbankOptions dithered = Fbank(16000, 80);
  dithered.frame_opts.dither = 0.00003f;
  OnlineFbank a(dithered), b(Fbank(16000, 80));
  const std::vector<float> with = Compute(&a, 16000, Signal(), 0);
  const std::vector<float> without = Compute(&b, 16000, Signal(), 0);
  ASSERT_EQ(with.size(), without.size());
  double worst = 0;
  for (size_t i = 0; i < with.size(); ++i) {
    ASSERT_TRUE(std::isfinite(with[i])) << i;
    worst = std::max(worst, static_cast<double>(std::fabs(with[i] - without[i])));
  }
  EXPECT_GT(worst, 0.0);
  EXPECT_LT(worst, 0.05);
}

// Each MFCC case must have Dim() equal to num_ceps, match its reference to within 2e-3, and
// reproduce exactly when fed in 333-sample chunks.
TEST(OnlineMfcc, MatchesReferenceFeatures) {
  MfccOptions def;
  def.frame_opts.dither = 0;
  MfccOptions htk = def;
  htk.use_energy = false;
  htk.htk_compat = true;
  MfccOptions wide = def;
  wide.num_ceps = 40;
  wide.mel_opts.num_bins = 40;
  wide.mel_opts.low_freq = 40;
  wide.mel_opts.high_freq = -200;
  wide.use_energy = false;
  wide.cepstral_lifter = 0;
  const std::pair<const char *, MfccOptions> cases[] = {
      {"mfcc-default", def}, {"mfcc-htk-no-energy", htk}, {"mfcc-40", wide}};
  for (const auto &c : cases) {
    OnlineMfcc mfcc(c.second);
    EXPECT_EQ(mfcc.Dim(), c.second.num_ceps);
    const std::vector<float> frames = Compute(&mfcc, 16000, Signal(), 0);
    EXPECT_LT(MaxAbsDiff(frames, ReadRef(c.first)), 2e-3) << c.first;
    OnlineMfcc pieces(c.second);
    EXPECT_EQ(Compute(&pieces, 16000, Signal(), 333), frames) << c.first;
  }
}

// 24 cepstra exceed the default of 23 mel bins, so the constructor must throw with this exact
// message.
TEST(MfccComputer, RefusesMoreCepstraThanBins) {
  MfccOptions o;
  o.num_ceps = 24;
  try {
    MfccComputer mfcc(o);
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(),
                 "num-ceps cannot be larger than num-mel-bins. It should be smaller or equal. "
                 "You provided num-ceps: 24  and num-mel-bins: 23");
  }
}

// A silent frame must give the natural log of the floor in every bin, with or without clamping.
// For example, ln(1.1920929e-07) is about -15.942385. A 400-sample frame, which does not match the
// 512-point size, must throw.
TEST(FbankComputer, SilenceGivesTheLogFloor) {
  struct Case {
    bool clamp;
    float floor;
    float expected;
  } cases[] = {{true, 1.1920929e-07f, -15.942385f}, {false, 5.9604645e-08f, -16.635532f}};
  for (const Case &c : cases) {
    FbankOptions o = Fbank(16000, 23);
    o.clamp_to_log_floor = c.clamp;
    o.log_floor = c.floor;
    FbankComputer fbank(o);
    std::vector<float> frame(512, 0.0f), out(23);
    fbank.Compute(0, 1.0f, &frame, out.data());
    for (float v : out) EXPECT_NEAR(v, c.expected, 1e-5);
    std::vector<float> wrong(400, 0.0f);
    EXPECT_THROW(fbank.Compute(0, 1.0f, &wrong, out.data()), std::runtime_error);
  }
}

// Dither is 1 and the option rate is 8000 Hz, yet the frames must still match the 16000 Hz
// reference and reproduce exactly in 1000-sample chunks.
TEST(OnlineWhisperFbank, MatchesReferenceForBothSizes) {
  for (int32_t dim : {80, 128}) {
    WhisperFeatureOptions o;
    o.dim = dim;
    o.frame_opts.samp_freq = 8000;  // ignored: the framing is fixed at 16 kHz
    o.frame_opts.dither = 1;
    OnlineWhisperFbank whisper(o);
    EXPECT_EQ(whisper.Dim(), dim);
    const std::vector<float> frames = Compute(&whisper, 16000, Signal(), 0);
    // Compared as the model sees them, as log10 values: weak bins of loud frames carry
    // float rounding of the 400-point transform.
    RefArray ref = ReadRef("whisper-" + std::to_string(dim));
    std::vector<float> log_frames(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      log_frames[i] = std::log10(std::max(frames[i], 1e-10f));
      ref.data[i] = std::log10(std::max(ref.data[i], 1e-10));
    }
    EXPECT_LT(MaxAbsDiff(log_frames, ref), 2e-3) << dim;
    EXPECT_LT(MaxRelDiff(frames, ReadRef("whisper-" + std::to_string(dim)), 1.0), 1e-4) << dim;
    OnlineWhisperFbank pieces(o);
    EXPECT_EQ(Compute(&pieces, 16000, Signal(), 1000), frames);
  }
}

// With a 400-sample window and a 160-sample shift, 16000 samples give 1 + (16000 - 400) / 160 = 98
// frames. Finishing the input adds none for fbank here, while whisper gains one frame.
TEST(OnlineFeature, FrameCountsBeforeAndAfterInputFinished) {
  const std::vector<float> second(16000, 0.1f);
  OnlineFbank fbank(Fbank(16000, 23));
  fbank.AcceptWaveform(16000, second.data(), 16000);
  EXPECT_EQ(fbank.NumFramesReady(), 98);
  fbank.InputFinished();
  EXPECT_EQ(fbank.NumFramesReady(), 98);

  OnlineWhisperFbank whisper(WhisperFeatureOptions{});
  whisper.AcceptWaveform(16000, second.data(), 16000);
  EXPECT_EQ(whisper.NumFramesReady(), 99);
  whisper.InputFinished();
  EXPECT_EQ(whisper.NumFramesReady(), 100);
}

// The rate mismatch must throw before any frame is made. A zero-length call after InputFinished
// returns without error, but one sample throws. The 1000 samples give 1 + 600 / 160 = 4 frames,
// hence "size = 4". An index below the first held frame throws runtime_error, and one past the end
// throws std::out_of_range.
TEST(OnlineFeature, RefusalsAndFrameStoreErrors) {
  const std::vector<float> x(1000, 0.1f);
  OnlineFbank fbank(Fbank(16000, 23));
  try {
    fbank.AcceptWaveform(8000, x.data(), 1000);
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "sampling_rate does not match the options");
  }
  EXPECT_EQ(fbank.NumFramesReady(), 0);
  fbank.AcceptWaveform(16000, x.data(), 1000);
  fbank.InputFinished();
  EXPECT_NO_THROW(fbank.AcceptWaveform(16000, x.data(), 0));
  try {
    fbank.AcceptWaveform(16000, x.data(), 1);
    FAIL();
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "AcceptWaveform called after InputFinished() was called.");
  }
  try {
    fbank.GetFrame(-1);
    FAIL();
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(),
                 "Attempted to retrieve feature vector that was already removed by the "
                 "RecyclingVector (index = -1; first_available_index = 0; size = 4)");
  }
  EXPECT_THROW(fbank.GetFrame(fbank.NumFramesReady()), std::out_of_range);
}

// Size counts every pushed item, including popped ones. After popping 10 of 13, index 10 is the
// first readable. Pop(5) removes only the 3 items left, and Pop(-1) does nothing. A limit of 2
// keeps items 3 and 4 of the 5 pushed.
TEST(RecyclingVector, PopAndLimit) {
  RecyclingVector store;
  for (int i = 0; i < 13; ++i) store.PushBack({static_cast<float>(i)});
  store.Pop(10);
  EXPECT_EQ(store.Size(), 13);
  EXPECT_EQ(*store.At(10), 10.0f);
  EXPECT_THROW(store.At(9), std::runtime_error);
  store.Pop(5);  // only 3 held
  EXPECT_EQ(store.Size(), 13);
  EXPECT_THROW(store.At(12), std::runtime_error);
  store.Pop(-1);
  EXPECT_EQ(store.Size(), 13);

  RecyclingVector limited(2);
  for (int i = 0; i < 5; ++i) limited.PushBack({static_cast<float>(i)});
  EXPECT_EQ(limited.Size(), 5);
  EXPECT_EQ(*limited.At(3), 3.0f);
  EXPECT_THROW(limited.At(2), std::runtime_error);
}

// With a rectangular window and no preemphasis, DC removal or dither, frame f must equal samples f
// * 160 to f * 160 + 399. Every 17th frame is checked. Popping 5 frames leaves NumFramesReady
// unchanged but makes frame 4 unreadable.
TEST(OnlineRawFrames, FramesAreThePlainSamples) {
  FrameExtractionOptions o;
  o.window_type = "rectangular";
  o.dither = 0;
  o.preemph_coeff = 0;
  o.remove_dc_offset = false;
  o.round_to_power_of_two = false;
  OnlineRawFrames raw(o);
  EXPECT_EQ(raw.Dim(), 400);
  const std::vector<float> frames = Compute(&raw, 16000, Signal(), 777);
  const int32_t n = raw.NumFramesReady();
  ASSERT_EQ(n, 1 + (static_cast<int32_t>(Signal().size()) - 400) / 160);
  for (int32_t f = 0; f < n; f += 17) {
    for (int32_t i = 0; i < 400; ++i) {
      ASSERT_EQ(frames[static_cast<size_t>(f) * 400 + i], Signal()[f * 160 + i]);
    }
  }
  raw.Pop(5);
  EXPECT_EQ(raw.NumFramesReady(), n);
  EXPECT_THROW(raw.GetFrame(4), std::runtime_error);
}

}  // namespace
}  // namespace vornfbank
