/*
 * Keeps one scratch folder for the whole process, where fuzz inputs are written, and the switch
 * that makes fatal lines throw FatalExit. A function-local static creates the folder on the first
 * WriteScratchFile call and removes it, with its files, when the process ends. A name reused by a
 * later input overwrites the earlier file.
 */
#include "fuzz/fuzz-support.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "csrc/log.h"

namespace trelvo::fuzzing {
namespace {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/trelvo-fuzz.XXXXXX";
    // mkdtemp rewrites the XXXXXX suffix in place, so pattern must be a writable buffer; if no
    // folder can be made, construction throws.
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("cannot make a scratch folder");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string &Path() const { return path_; }

 private:
  std::string path_;
};

const ScratchFolder &Scratch() {
  static const ScratchFolder folder;
  return folder;
}

}  // namespace

void InstallThrowingExit() {
  static const bool installed = [] {
    SetExitHandler([](int status) { throw FatalExit{status}; });
    return true;
  }();
  (void)installed;
}

std::string WriteScratchFile(const std::string &name, const uint8_t *data, size_t size) {
  const std::string path = Scratch().Path() + "/" + name;
  std::ofstream os(path, std::ios::binary | std::ios::trunc);
  os.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  return path;
}

std::string WriteScratchFile(const std::string &name, const std::string &bytes) {
  return WriteScratchFile(name, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

}  // namespace trelvo::fuzzing
