// Row-wise log-softmax in place, as the transducer searches apply it to joiner logits
// before choosing tokens.
#ifndef TRELVO_CSRC_LOG_SOFTMAX_H_
#define TRELVO_CSRC_LOG_SOFTMAX_H_

#include <cstdint>

namespace trelvo {

// `in` holds `num_rows` consecutive rows of `row_length` floats; each row becomes its
// log-softmax: with m the row maximum and s the sum of exp(x - m) in single precision,
// log(s) + m is subtracted from every entry.
void LogSoftmax(float *in, int32_t row_length, int32_t num_rows);

}  // namespace trelvo

#endif  // TRELVO_CSRC_LOG_SOFTMAX_H_
