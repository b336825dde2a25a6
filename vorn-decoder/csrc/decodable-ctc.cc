/*
 * Reads scores from a borrowed row-major matrix, shifting frames by an offset and labels by one,
 * and throws std::runtime_error for any cell outside it.
 */
#include "vorn-decoder/csrc/decodable-ctc.h"

#include <cstddef>
#include <sstream>
#include <stdexcept>

namespace vorndecoder {

DecodableCtc::DecodableCtc(const float *data, int32_t rows, int32_t cols, int32_t offset)
    : data_(data), rows_(rows), cols_(cols), offset_(offset) {}

float DecodableCtc::FrameScore(int32_t frame, int32_t index) {
  const int32_t row = frame - offset_;
  if (index < 1 || index > cols_ || row < 0 || row >= rows_) {
    std::ostringstream os;
    os << "DecodableCtc: invalid (frame, index) = (" << frame << ", " << index
       << ") for matrix of size " << rows_ << " x " << cols_ << " with offset " << offset_;
    throw std::runtime_error(os.str());
  }
  // Example: with 3 columns and offset 0, frame 1 and label 3 read element 1 * 3 + 2 = 5; the
  // size_t cast makes the product use size_t instead of int32.
  return data_[static_cast<std::size_t>(row) * cols_ + (index - 1)];
}

bool DecodableCtc::IsLastFrame(int32_t frame) const {
  if (frame >= NumFramesReady()) {
    throw std::runtime_error("DecodableCtc::IsLastFrame: frame out of range");
  }
  return frame + 1 == NumFramesReady();
}

}  // namespace vorndecoder
