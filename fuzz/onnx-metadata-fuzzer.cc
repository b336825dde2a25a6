// ONNX model files whose model type the recognizer factory reads straight from the file,
// and whose declared input and output shapes every session checks first: the lookup of a
// metadata key and the scan of the shapes, of a file and of the same bytes in memory, must
// end on any bytes, reading only what they hold, and both scans must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "csrc/onnx-file-metadata.h"
#include "fuzz/fuzz-support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = trelvo::fuzzing::WriteScratchFile("model.onnx", data, size);
  std::string value;
  trelvo::ReadOnnxMetadataValue(path, "model_type", &value);
  trelvo::OversizedDimension in_file, in_memory;
  const trelvo::OnnxShapeScan file_scan = trelvo::FindOversizedDimension(path, &in_file);
  const trelvo::OnnxShapeScan memory_scan = trelvo::FindOversizedDimension(data, size, &in_memory);
  if (file_scan != memory_scan || in_file.name != in_memory.name ||
      in_file.value != in_memory.value || in_file.axis != in_memory.axis) {
    std::abort();
  }
  return 0;
}
