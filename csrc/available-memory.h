// How much memory the process can still take, for callers that allocate in proportion to
// an input or an option and would rather stop with a clear message than be killed by the
// kernel or fail deep inside a library.
#ifndef TRELVO_CSRC_AVAILABLE_MEMORY_H_
#define TRELVO_CSRC_AVAILABLE_MEMORY_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace trelvo {

// Where the limits are read from: the text of a file by its path (nothing when it cannot
// be read), and the soft address-space limit (RLIMIT_AS) in bytes, -1 for none.
struct MemoryLimitSources {
  std::function<std::optional<std::string>(const std::string &path)> read_file;
  int64_t address_space_limit = -1;
};

// The smallest of: the system's available memory (MemAvailable of /proc/meminfo); what
// is left below the memory limit of the process's control group and of each group above
// it (cgroup v2 memory.max less memory.current, or v1 memory.limit_in_bytes less
// memory.usage_in_bytes; "max" and values of an exbibyte or more mean no limit); and what
// is left of the address-space limit beyond what the process already maps (VmSize of
// /proc/self/status). -1 when none of them is known.
int64_t AvailableMemoryBytes(const MemoryLimitSources &sources);

// The same from this process's own files and limit.
int64_t AvailableMemoryBytes();

}  // namespace trelvo

#endif  // TRELVO_CSRC_AVAILABLE_MEMORY_H_
