#include "csrc/available-memory.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace trelvo {
namespace {

// Limits of this size or more are "no limit" (cgroup v1 writes its largest page count
// instead of "max").
constexpr int64_t kNoLimit = int64_t{1} << 60;

// The mount points of the memory controller: cgroup v2, then v1.
constexpr char kCgroupV2Root[] = "/sys/fs/cgroup";
constexpr char kCgroupV1Root[] = "/sys/fs/cgroup/memory";

// A whole non-negative number of bytes, surrounded by white space at most; nothing for
// "max", other text and values of kNoLimit or more.
std::optional<int64_t> ParseBytes(const std::string &text) {
  std::istringstream is(text);
  std::string word, rest;
  if (!(is >> word) || is >> rest) return std::nullopt;
  if (word.empty() ||
      !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  if (word.size() > 18) return std::nullopt;  // 10^18 > kNoLimit
  const int64_t bytes = std::stoll(word);
  if (bytes >= kNoLimit) return std::nullopt;
  return bytes;
}

// The value of the "`key`:  N kB" line of a /proc file, in bytes.
std::optional<int64_t> KiBField(const std::optional<std::string> &text, const std::string &key) {
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name;
    int64_t kib = 0;
    if (fields >> name >> kib && name == key + ":" && kib >= 0 && kib < kNoLimit / 1024) {
      return kib * 1024;
    }
  }
  return std::nullopt;
}

// The control-group folders of the process in the v2 hierarchy (the line "0::path" of
// /proc/self/cgroup) or in the v1 memory hierarchy (the line whose controllers include
// "memory"), innermost first and the root ("") last.
std::vector<std::string> CgroupFolders(const std::optional<std::string> &proc_cgroup, bool v2) {
  std::string path;
  if (proc_cgroup) {
    std::istringstream lines(*proc_cgroup);
    for (std::string line; std::getline(lines, line);) {
      const size_t first = line.find(':');
      const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
      if (second == std::string::npos) continue;
      const std::string controllers = line.substr(first + 1, second - first - 1);
      std::istringstream names(controllers);
      bool memory = false;
      for (std::string name; std::getline(names, name, ',');) memory = memory || name == "memory";
      if (v2 ? line.compare(0, first, "0") == 0 && controllers.empty() : memory) {
        path = line.substr(second + 1);
        break;
      }
    }
  }
  std::vector<std::string> folders;
  while (!path.empty() && path != "/") {
    folders.push_back(path);
    path.erase(path.find_last_of('/'));
  }
  folders.emplace_back();
  return folders;
}

// What is left below the tightest limit of the control-group hierarchy mounted at `root`
// (`limit` less `usage` at each level that has a limit).
std::optional<int64_t> CgroupLeft(const MemoryLimitSources &sources,
                                  const std::optional<std::string> &proc_cgroup, bool v2,
                                  const char *root, const char *limit, const char *usage) {
  std::optional<int64_t> left;
  for (const std::string &folder : CgroupFolders(proc_cgroup, v2)) {
    const std::string dir = root + folder + "/";
    const std::optional<std::string> limit_text = sources.read_file(dir + limit);
    const std::optional<int64_t> bytes = limit_text ? ParseBytes(*limit_text) : std::nullopt;
    if (!bytes) continue;
    const std::optional<std::string> usage_text = sources.read_file(dir + usage);
    const int64_t used = usage_text ? ParseBytes(*usage_text).value_or(0) : 0;
    const int64_t here = std::max<int64_t>(0, *bytes - used);
    left = left ? std::min(*left, here) : here;
  }
  return left;
}

std::optional<std::string> ReadWholeFile(const std::string &path) {
  std::ifstream is(path, std::ios::binary);
  if (!is) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
}

int64_t SoftAddressSpaceLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur >= static_cast<rlim_t>(kNoLimit)) {
    return -1;
  }
  return static_cast<int64_t>(limit.rlim_cur);
}

}  // namespace

int64_t AvailableMemoryBytes(const MemoryLimitSources &sources) {
  std::vector<int64_t> known;
  if (const auto bytes = KiBField(sources.read_file("/proc/meminfo"), "MemAvailable")) {
    known.push_back(*bytes);
  }
  const std::optional<std::string> proc_cgroup = sources.read_file("/proc/self/cgroup");
  if (const auto left =
          CgroupLeft(sources, proc_cgroup, true, kCgroupV2Root, "memory.max", "memory.current")) {
    known.push_back(*left);
  }
  if (const auto left = CgroupLeft(sources, proc_cgroup, false, kCgroupV1Root,
                                   "memory.limit_in_bytes", "memory.usage_in_bytes")) {
    known.push_back(*left);
  }
  if (sources.address_space_limit >= 0) {
    const int64_t mapped = KiBField(sources.read_file("/proc/self/status"), "VmSize").value_or(0);
    known.push_back(std::max<int64_t>(0, sources.address_space_limit - mapped));
  }
  return known.empty() ? -1 : *std::min_element(known.begin(), known.end());
}

int64_t AvailableMemoryBytes() {
  return AvailableMemoryBytes({ReadWholeFile, SoftAddressSpaceLimit()});
}

}  // namespace trelvo
