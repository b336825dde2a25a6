/*
 * Checks AvailableMemoryBytes against a table of made-up file contents and address-space limits,
 * then once against the running process. Each Case lists only the files it needs. Available turns
 * that map into the read_file callback, which returns nothing for any path not listed, just as for
 * a file that cannot be read. Each expected value is the smallest limit the case makes known, or
 * -1 when it makes none known.
 */
#include "csrc/available-memory.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace trelvo {
namespace {

constexpr int64_t kGiB = int64_t{1} << 30;

// The name labels failure messages; an address_space_limit of -1 means there is none.
struct Case {
  const char *name;
  std::map<std::string, std::string> files;
  int64_t address_space_limit;
  int64_t expected;
};

int64_t Available(const Case &c) {
  // The lambda holds a reference to `c`, so it is only used during this call.
  return AvailableMemoryBytes({[&c](const std::string &path) -> std::optional<std::string> {
                                 const auto it = c.files.find(path);
                                 if (it == c.files.end()) return std::nullopt;
                                 return it->second;
                               },
                               c.address_space_limit});
}

const char kMeminfo[] = "MemTotal:       24000000 kB\nMemAvailable:    8000000 kB\n";
// 8000000 kB times 1024 is 8192000000 bytes, what KiBField reads from the MemAvailable line of
// kMeminfo; the MemTotal line is not used.
constexpr int64_t kMemAvailable = int64_t{8000000} * 1024;

TEST(AvailableMemoryTest, TakesTheSmallestLimitThatIsKnown) {
  // Worked values: the v2 group 2147483648 less 1073741824 leaves 1 GiB, below MemAvailable; a
  // "max" group is skipped while its parent gives 3 GiB less 1 GiB; 1000 less 4000 is clamped to
  // 0; 9223372036854771712 is at least 2^60, so it counts as no limit; "12abc" and "-5" are not
  // all digits; 4 GiB less a VmSize of 1048576 kB leaves 3 GiB.
  const std::vector<Case> cases = {
      {"nothing known", {}, -1, -1},
      {"MemAvailable", {{"/proc/meminfo", kMeminfo}}, -1, kMemAvailable},
      {"no MemAvailable line", {{"/proc/meminfo", "MemTotal: 24000000 kB\n"}}, -1, -1},
      {"v2 group below its limit",
       {{"/proc/meminfo", kMeminfo},
        {"/proc/self/cgroup", "0::/user.slice/job\n"},
        {"/sys/fs/cgroup/user.slice/job/memory.max", "2147483648\n"},
        {"/sys/fs/cgroup/user.slice/job/memory.current", "1073741824\n"}},
       -1,
       kGiB},
      {"v2 limit of a group above",
       {{"/proc/meminfo", kMeminfo},
        {"/proc/self/cgroup", "0::/user.slice/job\n"},
        {"/sys/fs/cgroup/user.slice/job/memory.max", "max\n"},
        {"/sys/fs/cgroup/user.slice/memory.max", "3221225472\n"},
        {"/sys/fs/cgroup/user.slice/memory.current", "1073741824\n"}},
       -1,
       2 * kGiB},
      {"v2 in a namespace: the mount's root is the group",
       {{"/proc/meminfo", kMeminfo},
        {"/proc/self/cgroup", "0::/\n"},
        {"/sys/fs/cgroup/memory.max", "1073741824\n"}},
       -1,
       kGiB},
      {"usage above the limit leaves nothing",
       {{"/proc/self/cgroup", "0::/\n"},
        {"/sys/fs/cgroup/memory.max", "1000\n"},
        {"/sys/fs/cgroup/memory.current", "4000\n"}},
       -1,
       0},
      {"v1 page-count maximum means no limit",
       {{"/proc/meminfo", kMeminfo},
        {"/proc/self/cgroup", "5:devices:/\n4:memory:/job/a\n0::/\n"},
        {"/sys/fs/cgroup/memory/job/a/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/sys/fs/cgroup/memory/job/a/memory.usage_in_bytes", "1073741824\n"}},
       -1,
       kMemAvailable},
      {"v1 limit among other controllers",
       {{"/proc/meminfo", kMeminfo},
        {"/proc/self/cgroup", "3:cpu,memory:/job\n"},
        {"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "1073741824\n"},
        {"/sys/fs/cgroup/memory/job/memory.usage_in_bytes", "536870912\n"}},
       -1,
       kGiB / 2},
      {"v1 group not under the mount: the mount's root",
       {{"/proc/meminfo", kMeminfo},
        {"/proc/self/cgroup", "4:memory:/docker/abc\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "2147483648\n"},
        {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "1073741824\n"}},
       -1,
       kGiB},
      {"malformed limits are ignored",
       {{"/proc/meminfo", kMeminfo},
        {"/proc/self/cgroup", "0::/\n"},
        {"/sys/fs/cgroup/memory.max", "12abc\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "-5\n"}},
       -1,
       kMemAvailable},
      {"address space less what is mapped",
       {{"/proc/meminfo", kMeminfo}, {"/proc/self/status", "Name:\tx\nVmSize:\t 1048576 kB\n"}},
       4 * kGiB,
       3 * kGiB},
      {"address space already taken",
       {{"/proc/self/status", "VmSize:\t 5242880 kB\n"}},
       4 * kGiB,
       0},
      {"address space without VmSize", {}, 4 * kGiB, 4 * kGiB},
  };
  // Streaming the name makes a failing case report which row it is.
  for (const Case &c : cases) EXPECT_EQ(Available(c), c.expected) << c.name;
}

TEST(AvailableMemoryTest, ReadsThisProcess) {
  // The real files and limit vary by machine, so only the range is checked: -1 when nothing is
  // known, otherwise a byte count.
  const int64_t bytes = AvailableMemoryBytes();
  EXPECT_GE(bytes, -1);
  // A running test process still has room to allocate, so no limit should read as fully used.
  EXPECT_NE(bytes, 0);
}

}  // namespace
}  // namespace trelvo
