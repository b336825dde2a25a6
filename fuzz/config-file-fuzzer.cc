// Config files of the option registry (--config): lines of --name=value for options of
// every type.
#include <cstddef>
#include <cstdint>
#include <string>

#include "csrc/parse-options.h"
#include "fuzz/fuzz-support.h"

// Each input overwrites the same scratch file, so the option parser reads the fuzzed bytes only
// through ReadConfigFile, as it would read a --config file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = trelvo::fuzzing::WriteScratchFile("config.txt", data, size);
  trelvo::fuzzing::Survive([&] {
    trelvo::ParseOptions po("fuzzing");
    bool debug = false;
    int32_t num_threads = 1;
    float score = 1.5f;
    std::string tokens;
    po.Register("debug", &debug, "a bool");
    po.Register("num-threads", &num_threads, "an int");
    po.Register("hotwords-score", &score, "a float");
    po.Register("tokens", &tokens, "a string");
    // A registry prefixed "ctc" is attached to po, so a line naming --ctc.graph reaches a prefixed
    // option as well as the four plain ones above.
    trelvo::ParseOptions prefixed("ctc", &po);
    std::string graph;
    prefixed.Register("graph", &graph, "a prefixed string");
    po.ReadConfigFile(path);
  });
  return 0;
}
