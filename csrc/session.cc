/*
 * Builds ONNX Runtime session options from a thread count and a provider string, either "name" or
 * "name:path". GetSessionOptionsImpl splits the string and reads the optional key=value file into
 * a map. TakeSessionSettings then removes the session-level keys, and ApplySessionSettings sets
 * them on the options. Only the keys left over reach the CUDA or OpenVINO helpers, which turn
 * their whole map into provider options, so the session keys must be taken out before the provider
 * switch. A provider that is unavailable or fails to append is logged, and the options are
 * returned without it, running on the CPU.
 */
#include "csrc/session.h"

#include <algorithm>
#include <fstream>
#include <memory>

#include "csrc/log.h"
#include "csrc/provider.h"
#include "csrc/text-utils.h"

namespace trelvo {
namespace {

using ConfigMap = std::map<std::string, std::string>;

// sizeof counts the terminating NUL, which is why the prefix length is computed as sizeof minus
// one.
constexpr char kSessionConfigPrefix[] = "SessionConfig.";

// The message of an ONNX Runtime status; releases it.
std::string TakeErrorMessage(OrtStatus *status) {
  // The text is copied into the std::string before the status is released, because the returned
  // pointer belongs to the status.
  const std::string message = Ort::GetApi().GetErrorMessage(status);
  Ort::GetApi().ReleaseStatus(status);
  return message;
}

// Takes `key` out of `config`; nullopt when absent.
std::optional<std::string> Take(ConfigMap *config, const std::string &key) {
  const auto it = config->find(key);
  if (it == config->end()) return std::nullopt;
  // The value is moved out before erase, because the iterator is invalid after it.
  std::string value = std::move(it->second);
  config->erase(it);
  return value;
}

// Every available provider followed by ", ", as the fallback messages quote them.
std::string AvailableProvidersText(const std::vector<std::string> &providers) {
  std::string text;
  // The last name also gets a trailing ", ", and an empty list gives an empty string.
  for (const auto &p : providers) text += p + ", ";
  return text;
}

bool Contains(const std::vector<std::string> &providers, const char *name) {
  return std::find(providers.begin(), providers.end(), name) != providers.end();
}

// The provider's own options: the keys left after the session keys, without "DEBUG".
ConfigMap ProviderOptions(ConfigMap config) {
  // Takes the map by value, so the caller's map keeps "DEBUG"; that key only switches on logging
  // in SplitProviderAndConfig and must not reach the provider.
  config.erase("DEBUG");
  return config;
}

// Parallel arrays of the keys and values of `map`, as the C API takes provider options.
struct KeysAndValues {
  // The stored pointers point into the strings of `map`, so the map must outlive this object and
  // must not change while the arrays are in use.
  explicit KeysAndValues(const ConfigMap &map) {
    for (const auto &[key, value] : map) {
      keys.push_back(key.c_str());
      values.push_back(value.c_str());
    }
  }
  std::vector<const char *> keys, values;
};

// The levels ONNX Runtime defines. Another number must not be cast to the enumeration:
// outside its range that is undefined behaviour, inside it ONNX Runtime refuses it later.
GraphOptimizationLevel ToGraphOptimizationLevel(int32_t level) {
  // Matching against each enumerator, instead of casting, turns an unknown number such as 4 into
  // the fatal message below.
  for (const GraphOptimizationLevel known : {ORT_DISABLE_ALL, ORT_ENABLE_BASIC, ORT_ENABLE_EXTENDED,
                                             ORT_ENABLE_LAYOUT, ORT_ENABLE_ALL}) {
    if (level == static_cast<int32_t>(known)) return known;
  }
  TRELVO_FATAL(
      "Invalid GraphOptimizationLevel %d in the provider config. Valid values: 0, 1, 2, "
      "3, 99",
      level);
}

void ApplySessionSettings(const SessionSettings &s, Ort::SessionOptions *options) {
  // Only keys present in the file override the ONNX Runtime defaults; an absent key leaves the
  // default untouched.
  if (s.graph_optimization_level) {
    options->SetGraphOptimizationLevel(ToGraphOptimizationLevel(*s.graph_optimization_level));
  }
  if (s.log_severity_level) options->SetLogSeverityLevel(*s.log_severity_level);
  if (s.profiling_file_prefix) options->EnableProfiling(s.profiling_file_prefix->c_str());
  // Both flags default to true, so only an explicit value that parses to 0 disables them.
  if (!s.enable_mem_pattern) options->DisableMemPattern();
  if (!s.enable_cpu_mem_arena) options->DisableCpuMemArena();
  // Entries are added in the key order of the map they came from.
  for (const auto &[name, value] : s.config_entries) {
    options->AddConfigEntry(name.c_str(), value.c_str());
  }
}

bool AppendCudaProviderV2(Ort::SessionOptions *options, const ConfigMap &cuda_options,
                          const std::string &available) {
  const OrtApi &api = Ort::GetApi();
  OrtCUDAProviderOptionsV2 *raw = nullptr;
  // The unique_ptr releases the options object on every return path, including the failure
  // returns.
  OrtStatus *status = api.CreateCUDAProviderOptions(&raw);
  const std::unique_ptr<OrtCUDAProviderOptionsV2, void (*)(OrtCUDAProviderOptionsV2 *)> owned(
      raw, api.ReleaseCUDAProviderOptions);
  // Each step runs only while no status has been returned, so the first failing call's message is
  // the one logged.
  if (!status) {
    const KeysAndValues kv(cuda_options);
    status = api.UpdateCUDAProviderOptions(raw, kv.keys.data(), kv.values.data(), kv.keys.size());
  }
  // Appending after the update makes the device and algorithm options part of the provider.
  if (!status) status = api.SessionOptionsAppendExecutionProvider_CUDA_V2(*options, raw);
  if (!status) return true;
  TRELVO_LOGE("Failed to enable CUDA: %s. Available providers: %s. Fallback to cpu",
              TakeErrorMessage(status).c_str(), available.c_str());
  return false;
}

void AppendCuda(const ConfigMap &config, const std::string &available, Ort::SessionOptions *options,
                CudaProviderInfo *info) {
  ConfigMap cuda_options = ProviderOptions(config);
  // emplace inserts only missing keys, so values from the file win over these defaults of device 0
  // and HEURISTIC.
  cuda_options.emplace("device_id", "0");
  cuda_options.emplace("cudnn_conv_algo_search", "HEURISTIC");
  // Holding this reference is fine because the map is not modified again in this function.
  const std::string &device = cuda_options["device_id"];
  int32_t device_id = -1;
  // An embedded NUL is rejected because the C API gets c_str() and would see a truncated value. On
  // any rejection, such as "-1", no CUDA provider is added and `info` stays {false, 0}.
  if (device.find('\0') != std::string::npos || !ConvertStringToInteger(device, &device_id) ||
      device_id < 0) {
    TRELVO_LOGE("Invalid CUDA device_id. CUDA provider is disabled");
    return;
  }
  // `info` is filled only when appending succeeded and the caller passed one.
  if (AppendCudaProviderV2(options, cuda_options, available) && info) {
    *info = {true, device_id};
  }
}

void AppendOpenVino(const ConfigMap &config, const SessionSettings &settings,
                    const std::string &available, Ort::SessionOptions *options) {
  ConfigMap ov_options = ProviderOptions(config);
  // NPU is the device type only when the file names none.
  ov_options.emplace("device_type", "NPU");
  const KeysAndValues kv(ov_options);
  OrtStatus *status = Ort::GetApi().SessionOptionsAppendExecutionProvider_OpenVINO_V2(
      *options, kv.keys.data(), kv.values.data(), kv.keys.size());
  if (status) {
    TRELVO_LOGE(
        "Failed to enable OpenVINO Execution Provider: %s. Available providers: %s. "
        "Fallback to cpu",
        TakeErrorMessage(status).c_str(), available.c_str());
    return;
  }
  // Runs only after a successful append, and turns graph optimisation off only when the file gave
  // no GraphOptimizationLevel; an explicit level set earlier stays.
  if (!settings.graph_optimization_level) {
    options->SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_DISABLE_ALL);
  }
}

}  // namespace

bool CheckMaxNumThreads(const char *name, int32_t num_threads) {
  // A count equal to the limit passes, so 1024 is accepted and 1025 is refused.
  if (num_threads <= kMaxNumThreads) return true;
  // The line belongs to the configuration check that asks.
  TRELVO_LOGE_IN("Validate", "%s should be at most %d. Given %d", name, kMaxNumThreads,
                 num_threads);
  return false;
}

// `config` is not cleared here, so the lines are merged into whatever it already holds.
bool ParseConfigFile(const std::string &path, ConfigMap *config) {
  std::ifstream is(path);
  if (!is.is_open()) return false;
  std::string line;
  int line_number = 0;
  while (std::getline(is, line)) {
    // Every line is counted, including skipped ones, so the logged numbers match the file.
    ++line_number;
    // Trimming comes first, so an indented "  # note" still counts as a comment.
    line = TrimSpaces(line);
    if (line.empty() || line[0] == '#') continue;
    // The split is at the first '='. For example "a = b=c" gives key "a" and value "b=c"; an empty
    // value is kept.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      TRELVO_LOGE("Ignore invalid provider config line %d in %s: %s", line_number, path.c_str(),
                  line.c_str());
      continue;
    }
    const std::string key = TrimSpaces(line.substr(0, eq));
    if (key.empty()) {
      TRELVO_LOGE("Ignore provider config line %d with empty key in %s", line_number, path.c_str());
      continue;
    }
    (*config)[key] = TrimSpaces(line.substr(eq + 1));
  }
  return true;
}

void SplitProviderAndConfig(const std::string &provider, std::string *name, ConfigMap *config) {
  // The map is cleared so that a provider without a file never carries entries from an earlier
  // call.
  config->clear();
  *name = TrimSpaces(provider);
  const size_t colon = name->find(':');
  // With no colon the whole trimmed string is the name and the config map stays empty.
  if (name->empty() || colon == std::string::npos) return;
  const std::string path = TrimSpaces(name->substr(colon + 1));
  *name = TrimSpaces(name->substr(0, colon));
  if (path.empty()) TRELVO_FATAL("Provider config path is empty: %s", provider.c_str());
  if (!ParseConfigFile(path, config)) {
    TRELVO_FATAL("Failed to open provider config file: %s", path.c_str());
  }
  const auto debug = config->find("DEBUG");
  // Logging happens only when DEBUG parses to 1, and it lists every entry, DEBUG included.
  if (debug != config->end() && StringToIntOr(debug->second, 0) == 1) {
    TRELVO_LOGE("Provider string: %s. Config path: %s", name->c_str(), path.c_str());
    for (const auto &[key, value] : *config) {
      TRELVO_LOGE("Provider config: %s=%s", key.c_str(), value.c_str());
    }
  }
}

SessionSettings TakeSessionSettings(ConfigMap *config) {
  SessionSettings s;
  // Each Take removes its key, so these session keys never reach the provider options.
  if (auto v = Take(config, "GraphOptimizationLevel")) {
    s.graph_optimization_level = StringToIntOr(*v, 99);
  }
  if (auto v = Take(config, "LogSeverityLevel")) s.log_severity_level = StringToIntOr(*v, 2);
  s.profiling_file_prefix = Take(config, "ProfilingFilePrefix");
  // Any value that converts to a non-zero number keeps the feature on.
  if (auto v = Take(config, "EnableMemPattern")) s.enable_mem_pattern = StringToIntOr(*v, 1) != 0;
  if (auto v = Take(config, "EnableCpuMemArena")) {
    s.enable_cpu_mem_arena = StringToIntOr(*v, 1) != 0;
  }
  const size_t prefix_size = sizeof(kSessionConfigPrefix) - 1;
  // The loop advances either by ++ or by erase's return value, so it never uses an erased
  // iterator.
  for (auto it = config->begin(); it != config->end();) {
    // compare(0, n, prefix) is non-zero for keys that do not start with the prefix, including keys
    // shorter than it.
    if (it->first.compare(0, prefix_size, kSessionConfigPrefix) != 0) {
      ++it;
      continue;
    }
    // For example "SessionConfig.session.x" becomes entry name "session.x".
    const std::string name = it->first.substr(prefix_size);
    if (name.empty()) {
      TRELVO_LOGE("Ignore empty session config key: %s", it->first.c_str());
    } else {
      s.config_entries.emplace_back(name, it->second);
    }
    // Both valid and empty-named keys are erased, so neither is passed on to the provider.
    it = config->erase(it);
  }
  return s;
}

Ort::SessionOptions GetSessionOptionsImpl(int32_t num_threads, const std::string &provider,
                                          CudaProviderInfo *info) {
  // `info` is reset first, so every fallback path leaves {false, 0}.
  if (info) *info = {};
  std::string name;
  ConfigMap config;
  SplitProviderAndConfig(provider, &name, &config);
  const Provider p = StringToProvider(name);

  Ort::SessionOptions options;
  // The same count is used for both thread pools.
  options.SetIntraOpNumThreads(num_threads);
  options.SetInterOpNumThreads(num_threads);
  const std::vector<std::string> providers = Ort::GetAvailableProviders();
  const std::string available = AvailableProvidersText(providers);
  // This must run before the switch: it strips the session keys from `config`, and the OpenVINO
  // branch reads `settings`.
  const SessionSettings settings = TakeSessionSettings(&config);
  ApplySessionSettings(settings, &options);

  switch (p) {
    case Provider::kCPU:
      break;
    case Provider::kCUDA:
      if (Contains(providers, "CUDAExecutionProvider")) {
        AppendCuda(config, available, &options, info);
      } else {
        TRELVO_LOGE(
            "Please compile with -DTRELVO_ENABLE_GPU=ON. Available providers: %s. Fallback to "
            "cpu!",
            available.c_str());
      }
      break;
    case Provider::kCoreML:
      TRELVO_LOGE("CoreML is for Apple only since onnxruntime>=1.15. Fallback to cpu!");
      break;
    case Provider::kXnnpack:
      if (Contains(providers, "XnnpackExecutionProvider")) {
        options.AppendExecutionProvider("XNNPACK");
      } else {
        TRELVO_LOGE("Available providers: %s. Fallback to cpu!", available.c_str());
      }
      break;
    case Provider::kNNAPI:
      TRELVO_LOGE("NNAPI is for Android only. Fallback to cpu");
      break;
    case Provider::kTRT:
      TRELVO_LOGE(
          "Tensorrt support for Online models only,Must be extended for offline and others");
      FlushAndExit(1);
    case Provider::kDirectML:
      TRELVO_LOGE("DirectML is for Windows only. Fallback to cpu!");
      break;
    case Provider::kSpacemiT:
      TRELVO_LOGE("SpacemiT Execution Provider is for SpacemiT AI-CPUs only. Fallback to cpu!");
      break;
    case Provider::kOpenVINO:
      if (Contains(providers, "OpenVINOExecutionProvider")) {
        AppendOpenVino(config, settings, available, &options);
      } else {
        TRELVO_LOGE(
            "OpenVINOExecutionProvider is not available. Install an OpenVINO-enabled ONNX "
            "Runtime. Available providers: %s. Fallback to cpu!",
            available.c_str());
      }
      break;
  }
  return options;
}

// `qnn_config` is ignored; the call is forwarded unchanged.
Ort::SessionOptions GetSessionOptionsImpl(int32_t num_threads, const std::string &provider,
                                          const QnnConfig * /*qnn_config*/,
                                          CudaProviderInfo *info) {
  return GetSessionOptionsImpl(num_threads, provider, info);
}

}  // namespace trelvo
