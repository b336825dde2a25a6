// Cepstral mean and variance normalisation from accumulated statistics, over a whole
// feature matrix. Used by the MFCC-and-pitch front end.
#ifndef VORN_NATIVE_FBANK_CSRC_CMVN_H_
#define VORN_NATIVE_FBANK_CSRC_CMVN_H_

#include "vorn-native-fbank/csrc/matrix.h"

namespace vornfbank {

struct CmvnOptions {
  bool norm_vars = false;  // also scale to unit variance
  bool reverse = false;    // undo a normalisation instead of applying it
};

// stats: 2 x (dim + 1); row 0 holds the sums and, in column dim, the frame count; row 1
// the sums of squares. Throws std::invalid_argument "stats is null" or
// "stats must be 2 x (dim+1)".
void AccCmvnStats(const FloatMatrix &feats, DoubleMatrix *stats);

// Normalises feats in place with 1- or 2-row statistics.
void ApplyCmvnInPlace(const DoubleMatrix &stats, const CmvnOptions &opts, FloatMatrix *feats);

}  // namespace vornfbank

#endif  // VORN_NATIVE_FBANK_CSRC_CMVN_H_
