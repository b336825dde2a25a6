// Matrix types of the feature library: row-major float matrices (one row per frame) for
// features and double matrices for statistics.
#ifndef VORN_NATIVE_FBANK_CSRC_MATRIX_H_
#define VORN_NATIVE_FBANK_CSRC_MATRIX_H_

#include <Eigen/Core>

namespace vornfbank {

using FloatMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using DoubleMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

}  // namespace vornfbank

#endif  // VORN_NATIVE_FBANK_CSRC_MATRIX_H_
