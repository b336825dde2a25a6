// Test-only helpers: reads the reference arrays that make-feature-references.py writes at
// build time (int32 rows, int32 cols, then float64 values row by row) and compares them.
#ifndef VORN_NATIVE_FBANK_CSRC_TEST_REFERENCE_H_
#define VORN_NATIVE_FBANK_CSRC_TEST_REFERENCE_H_

#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace vornfbank::testing {

struct RefArray {
  int32_t rows = 0;
  int32_t cols = 0;
  std::vector<double> data;
  double At(int32_t r, int32_t c) const { return data[static_cast<size_t>(r) * cols + c]; }
  std::vector<float> Floats() const { return std::vector<float>(data.begin(), data.end()); }
};

inline RefArray ReadRef(const std::string &name) {
  const std::string path =
      std::string(TRELVO_TEST_MODELS_DIR) + "/fbank-references/" + name + ".bin";
  std::ifstream is(path, std::ios::binary);
  if (!is) throw std::runtime_error("cannot open " + path);
  RefArray a;
  is.read(reinterpret_cast<char *>(&a.rows), sizeof(a.rows));
  is.read(reinterpret_cast<char *>(&a.cols), sizeof(a.cols));
  a.data.resize(static_cast<size_t>(a.rows) * a.cols);
  is.read(reinterpret_cast<char *>(a.data.data()), sizeof(double) * a.data.size());
  if (!is) throw std::runtime_error("truncated " + path);
  return a;
}

// Largest |actual - expected| over all values; the sizes must agree.
inline double MaxAbsDiff(const std::vector<float> &actual, const RefArray &expected) {
  EXPECT_EQ(actual.size(), expected.data.size());
  double worst = 0;
  for (size_t i = 0; i < actual.size() && i < expected.data.size(); ++i) {
    worst = std::max(worst, std::fabs(actual[i] - expected.data[i]));
  }
  return worst;
}

// Largest |actual - expected| / max(|expected|, floor).
inline double MaxRelDiff(const std::vector<float> &actual, const RefArray &expected, double floor) {
  EXPECT_EQ(actual.size(), expected.data.size());
  double worst = 0;
  for (size_t i = 0; i < actual.size() && i < expected.data.size(); ++i) {
    const double scale = std::max(std::fabs(expected.data[i]), floor);
    worst = std::max(worst, std::fabs(actual[i] - expected.data[i]) / scale);
  }
  return worst;
}

}  // namespace vornfbank::testing

#endif  // VORN_NATIVE_FBANK_CSRC_TEST_REFERENCE_H_
