/*
 * Wraps stat, ifstream and std::filesystem so that every failure gives false, an empty buffer or
 * the unchanged path instead of an error.
 */
#include "csrc/file-utils.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace trelvo {

bool FileExists(const std::string &filename) {
  struct stat info;
  // stat follows symbolic links, so a link to a regular file counts as existing.
  if (filename.empty() || stat(filename.c_str(), &info) != 0) return false;
  return !S_ISDIR(info.st_mode);
}

std::vector<char> ReadFile(const std::string &filename) {
  if (filename.empty()) return {};
  // Opening at the end lets tellg report the file size before seeking back.
  std::ifstream is(filename, std::ios::binary | std::ios::ate);
  if (!is.is_open()) return {};
  const std::streamoff size = is.tellg();
  if (size < 0) return {};
  is.seekg(0, std::ios::beg);
  std::vector<char> buffer(static_cast<size_t>(size));
  // A short read returns an empty buffer, never a partial one.
  if (!is.read(buffer.data(), size)) return {};
  return buffer;
}

std::string ResolveAbsolutePath(const std::string &path) {
  if (path.empty()) return path;
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing.
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  try {
    return absolute.lexically_normal().string();
  } catch (const std::exception &) {
    return path;
  }
}

}  // namespace trelvo
