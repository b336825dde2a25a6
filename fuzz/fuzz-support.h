// What every fuzz target shares: hostile bytes may end in a fatal line or an exception,
// both expected outcomes that end one input and not the fuzzer, and inputs that the code
// under test reads by file name are written to one scratch folder of the process.
#ifndef TRELVO_FUZZ_FUZZ_SUPPORT_H_
#define TRELVO_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace trelvo::fuzzing {

// Thrown in place of the process exit of a fatal line.
struct FatalExit {
  int status;
};

// Makes fatal lines throw FatalExit (once per process).
void InstallThrowingExit();

// Runs `body` on one input; a fatal line or an exception ends it.
template <typename Body>
void Survive(Body body) {
  InstallThrowingExit();
  try {
    body();
  } catch (const FatalExit &) {
  } catch (const std::exception &) {
  }
}

// Writes `size` bytes to the file `name` of the scratch folder (removed when the process
// ends) and returns its path.
std::string WriteScratchFile(const std::string &name, const uint8_t *data, size_t size);
std::string WriteScratchFile(const std::string &name, const std::string &bytes);

}  // namespace trelvo::fuzzing

#endif  // TRELVO_FUZZ_FUZZ_SUPPORT_H_
