// Session options of every ONNX Runtime session of both programs, built from a thread
// count and a provider string "name" or "name:config-file". The optional provider config
// file (key=value lines) tunes the session and the CUDA or OpenVINO provider.
#ifndef TRELVO_CSRC_SESSION_H_
#define TRELVO_CSRC_SESSION_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

struct QnnConfig;

// Whether the CUDA execution provider was appended, and on which device; models that
// keep tensors on the device read it.
struct CudaProviderInfo {
  bool enabled = false;
  int32_t device_id = 0;
};

// The most threads a session may be given. Each thread of both of its pools holds a
// stack, so counts far beyond the cores exhaust memory instead of running faster.
constexpr int32_t kMaxNumThreads = 1024;

// Logs "<name> should be at most 1024. Given <num_threads>" and returns false when
// `num_threads` is beyond kMaxNumThreads; the configuration checks of every thread-count
// option call it.
bool CheckMaxNumThreads(const char *name, int32_t num_threads);

// Session options with `num_threads` intra-op and inter-op threads and the provider
// that `provider` names; unavailable or unknown providers fall back to the CPU with a
// log line, "trt" ends the process with status 1. `info`, when given, is set to
// {false, 0} first and to {true, device} once CUDA is appended. A provider config file
// is read anew on every call.
Ort::SessionOptions GetSessionOptionsImpl(int32_t num_threads, const std::string &provider,
                                          CudaProviderInfo *info = nullptr);

// The same; `qnn_config` is accepted for the callers that pass their model's QNN
// settings (no session of this build runs through QNN) and may be null.
Ort::SessionOptions GetSessionOptionsImpl(int32_t num_threads, const std::string &provider,
                                          const QnnConfig *qnn_config, CudaProviderInfo *info);

// Splits "name[:path]" (both trimmed) and reads the provider config file at `path` into
// `config`. An empty path or a file that cannot be opened is fatal.
void SplitProviderAndConfig(const std::string &provider, std::string *name,
                            std::map<std::string, std::string> *config);

// Reads key=value lines into `config` (a later key replaces an earlier one); empty
// lines and lines starting with '#' are skipped, malformed lines skipped with a log
// line. False when the file cannot be opened.
bool ParseConfigFile(const std::string &path, std::map<std::string, std::string> *config);

// The session-level keys of a provider config file.
struct SessionSettings {
  std::optional<int32_t> graph_optimization_level;   // "GraphOptimizationLevel"
  std::optional<int32_t> log_severity_level;         // "LogSeverityLevel"
  std::optional<std::string> profiling_file_prefix;  // "ProfilingFilePrefix"
  bool enable_mem_pattern = true;                    // "EnableMemPattern"
  bool enable_cpu_mem_arena = true;                  // "EnableCpuMemArena"
  // "SessionConfig.name=value" entries, in key order.
  std::vector<std::pair<std::string, std::string>> config_entries;
};

// Removes the session-level keys from `config` and returns what they ask; the keys left
// are the provider's own options.
SessionSettings TakeSessionSettings(std::map<std::string, std::string> *config);

}  // namespace trelvo

#endif  // TRELVO_CSRC_SESSION_H_
