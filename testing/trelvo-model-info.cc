// trelvo-model-info: opens an ONNX model with the program's session options and lists
// its inputs, outputs and custom metadata; with --key it prints one metadata value.
// A tool for tests of the runtime support, run as a user would run the programs.
#include <iostream>
#include <string>
#include <vector>

#include "csrc/onnx-utils.h"
#include "csrc/parse-options.h"
#include "csrc/session.h"

int main(int argc, char **argv) {
  const char *kUsage =
      "Lists the inputs, outputs and custom metadata of an ONNX model.\n\n"
      "Usage: trelvo-model-info [options] model.onnx\n";
  trelvo::ParseOptions po(kUsage);
  int32_t num_threads = 1;
  std::string provider = "cpu";
  std::string key;
  po.Register("num-threads", &num_threads, "Number of threads to run the model");
  po.Register("provider", &provider, "Execution provider, optionally name:config-file");
  po.Register("key", &key, "Print only the value of this custom metadata key");
  po.Read(argc, argv);
  if (po.NumArgs() != 1) {
    po.PrintUsage();
    return 1;
  }

  Ort::Env env(ORT_LOGGING_LEVEL_ERROR);
  const Ort::SessionOptions options = trelvo::GetSessionOptionsImpl(num_threads, provider);
  Ort::Session session(env, po.GetArg(1).c_str(), options);
  const Ort::ModelMetadata meta_data = session.GetModelMetadata();
  Ort::AllocatorWithDefaultOptions allocator;
  if (!key.empty()) {
    std::cout << trelvo::ReadMetaDataString(meta_data, allocator, key.c_str()) << "\n";
    return 0;
  }
  std::vector<std::string> names;
  std::vector<const char *> ptrs;
  trelvo::GetInputNames(&session, &names, &ptrs);
  for (const auto &name : names) std::cout << "input: " << name << "\n";
  trelvo::GetOutputNames(&session, &names, &ptrs);
  for (const auto &name : names) std::cout << "output: " << name << "\n";
  trelvo::PrintModelMetadata(std::cout, meta_data);
  return 0;
}
