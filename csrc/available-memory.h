// How much memory the process can still take, for callers that allocate in proportion to
// the square of their input and would rather stop with a clear message than be killed.
#ifndef TRELVO_CSRC_AVAILABLE_MEMORY_H_
#define TRELVO_CSRC_AVAILABLE_MEMORY_H_

#include <cstdint>

namespace trelvo {

// Bytes available without swapping: the system's available memory, or what is left below
// the process's control-group limit when that is smaller; -1 when neither is known.
int64_t AvailableMemoryBytes();

}  // namespace trelvo

#endif  // TRELVO_CSRC_AVAILABLE_MEMORY_H_
