/*
 * Accumulates per-column sums, sums of squares and a frame count over a feature matrix, and uses
 * such statistics to normalise a matrix in place. ApplyCmvnInPlace first turns the stats into one
 * scale and one offset per column. It then applies x * scale + offset to every frame, so mean
 * removal, variance scaling and their reversal all take the same form.
 */
#include "vorn-native-fbank/csrc/cmvn.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "csrc/log.h"

namespace vornfbank {

void AccCmvnStats(const FloatMatrix &feats, DoubleMatrix *stats) {
  if (stats == nullptr) throw std::invalid_argument("stats is null");
  const Eigen::Index dim = feats.cols();
  if (stats->rows() != 2 || stats->cols() != dim + 1) {
    throw std::invalid_argument("stats must be 2 x (dim+1)");
  }
  (*stats)(0, dim) += static_cast<double>(feats.rows());
  for (Eigen::Index d = 0; d < dim; ++d) {
    double sum = 0, sumsq = 0;
    for (Eigen::Index t = 0; t < feats.rows(); ++t) {
      const double x = feats(t, d);
      sum += x;
      sumsq += x * x;
    }
    (*stats)(0, d) += sum;
    (*stats)(1, d) += sumsq;
  }
}

void ApplyCmvnInPlace(const DoubleMatrix &stats, const CmvnOptions &opts, FloatMatrix *feats) {
  const Eigen::Index dim = feats->cols();
  // One-row stats pass this check, but the message names 2 rows in every case.
  if ((stats.rows() != 1 && stats.rows() != 2) || stats.cols() != dim + 1) {
    throw std::invalid_argument("Dim mismatch: cmvn " + std::to_string(stats.rows()) + "x" +
                                std::to_string(stats.cols()) + ", expected 2x" +
                                std::to_string(dim + 1));
  }
  if (stats.rows() == 1 && opts.norm_vars) {
    throw std::invalid_argument("variance normalization requested but no variance stats supplied");
  }
  const double count = stats(0, dim);
  // Counts below one frame, zero included, are refused before anything is divided by the count.
  if (count < 1.0) {
    char text[64];
    std::snprintf(text, sizeof(text), "%f", count);
    throw std::invalid_argument(std::string("Insufficient stats for cmvn: count = ") + text);
  }
  std::vector<float> scale(dim), offset(dim);
  constexpr double kVarFloor = 1e-20;
  bool warned = false;
  for (Eigen::Index d = 0; d < dim; ++d) {
    const double mean = stats(0, d) / count;
    // Without norm_vars the scale stays 1, and the mean is only subtracted or, in reverse, added.
    double s = 1.0;
    double o = opts.reverse ? mean : -mean;
    if (opts.norm_vars) {
      // Variance is E[x^2] - mean^2; rounding can make it slightly negative, and the floor catches
      // that too.
      double var = stats(1, d) / count - mean * mean;
      if (var < kVarFloor) {
        if (!warned) {
          TRELVO_LOGE("WARNING: Flooring cepstral variance to %e", kVarFloor);
          warned = true;
        }
        var = kVarFloor;
      }
      // Forward folds the mean into the offset as -mean/sd, so the scale is applied first. For
      // mean 2 and var 4, forward maps 6 to 6*0.5 - 1 = 2, and reverse maps 2 to 2*2 + 2 = 6.
      if (opts.reverse) {
        s = std::sqrt(var);
        o = mean;
      } else {
        s = 1.0 / std::sqrt(var);
        o = -mean * s;
      }
    }
    scale[d] = static_cast<float>(s);
    offset[d] = static_cast<float>(o);
  }
  for (Eigen::Index t = 0; t < feats->rows(); ++t) {
    for (Eigen::Index d = 0; d < dim; ++d) (*feats)(t, d) *= scale[d];
  }
  for (Eigen::Index t = 0; t < feats->rows(); ++t) {
    for (Eigen::Index d = 0; d < dim; ++d) (*feats)(t, d) += offset[d];
  }
}

}  // namespace vornfbank
