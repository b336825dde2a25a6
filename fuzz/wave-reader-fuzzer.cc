// Wave files: the parser of the header, the chunks and the samples.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "csrc/wave-reader.h"
#include "fuzz/fuzz-support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  trelvo::fuzzing::Survive([&] {
    std::istringstream is(std::string(reinterpret_cast<const char *>(data), size));
    int32_t sample_rate = 0;
    bool is_ok = false;
    trelvo::ReadWaveImpl(is, &sample_rate, &is_ok);
  });
  return 0;
}
