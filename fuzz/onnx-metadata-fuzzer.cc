// ONNX model files whose model type the recognizer factory reads straight from the file:
// the lookup of a metadata key must end on any bytes, reading only what the file holds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "csrc/onnx-file-metadata.h"
#include "fuzz/fuzz-support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = trelvo::fuzzing::WriteScratchFile("model.onnx", data, size);
  std::string value;
  trelvo::ReadOnnxMetadataValue(path, "model_type", &value);
  return 0;
}
