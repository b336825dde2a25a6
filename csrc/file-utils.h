// File-system services used before any configured input file is opened: existence
// checks (model, token, lexicon, graph and wave files), whole-file reads and absolute
// paths. File names are UTF-8 byte strings. None of these report errors.
#ifndef TRELVO_CSRC_FILE_UTILS_H_
#define TRELVO_CSRC_FILE_UTILS_H_

#include <string>
#include <vector>

namespace trelvo {

// True for an existing entry that is not a directory.
bool FileExists(const std::string &filename);

// The whole file; empty when the name is empty or the file cannot be opened or read.
std::vector<char> ReadFile(const std::string &filename);

// The absolute, normalised form of `path` (which need not exist); the input unchanged
// when it is empty or cannot be resolved.
std::string ResolveAbsolutePath(const std::string &path);

}  // namespace trelvo

#endif  // TRELVO_CSRC_FILE_UTILS_H_
