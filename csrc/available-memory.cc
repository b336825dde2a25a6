#include "csrc/available-memory.h"

#include <fstream>
#include <sstream>
#include <string>

namespace trelvo {
namespace {

// The number after `key` in /proc/meminfo (in kB) as bytes; -1 if absent.
int64_t MemInfoBytes(const std::string &key) {
  std::ifstream is("/proc/meminfo");
  for (std::string line; std::getline(is, line);) {
    std::istringstream fields(line);
    std::string name;
    int64_t kb = 0;
    if (fields >> name >> kb && name == key) return kb * 1024;
  }
  return -1;
}

// A number of bytes from a control-group file; -1 if absent or "max".
int64_t CgroupBytes(const std::string &path) {
  std::ifstream is(path);
  int64_t bytes = -1;
  return is >> bytes ? bytes : -1;
}

}  // namespace

int64_t AvailableMemoryBytes() {
  int64_t available = MemInfoBytes("MemAvailable:");
  const int64_t limit = CgroupBytes("/sys/fs/cgroup/memory.max");
  const int64_t used = CgroupBytes("/sys/fs/cgroup/memory.current");
  if (limit >= 0 && used >= 0) {
    const int64_t left = limit > used ? limit - used : 0;
    if (available < 0 || left < available) available = left;
  }
  return available;
}

}  // namespace trelvo
