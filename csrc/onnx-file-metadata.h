// Reads one custom metadata entry of an ONNX model file straight from the file, without
// loading the model into ONNX Runtime: the recognizer factory and the speaker-embedding
// extractor learn a model's type this way, so that the family they choose opens the
// model once, with its own session.
#ifndef TRELVO_CSRC_ONNX_FILE_METADATA_H_
#define TRELVO_CSRC_ONNX_FILE_METADATA_H_

#include <functional>
#include <string>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

enum class OnnxMetadataLookup {
  kFound,
  kAbsent,
  kUnreadable,  // the file cannot be opened, or its top level is not well-formed
};

// Looks `key` up among the custom metadata entries of the ONNX model file `path`. Only
// the top level of the file and those entries are read; the graph is skipped unread. Of
// several entries with the key the last counts and the value ends at its first NUL byte,
// as ONNX Runtime gives it. `value` is set only when the key is found.
OnnxMetadataLookup ReadOnnxMetadataValue(const std::string &path, const std::string &key,
                                         std::string *value);

// Calls `use` with the custom metadata of the model file `path` as ONNX Runtime reads it,
// in a session of one thread opened for the purpose and released afterwards. A file
// ONNX Runtime cannot load raises its exception.
void UseSessionMetadata(const std::string &path,
                        const std::function<void(const Ort::ModelMetadata &)> &use);

// The value of `key` in the custom metadata of the model file `path` ("" when absent):
// read from the file itself when it holds a non-empty value there, else through
// UseSessionMetadata, so that a file ONNX Runtime cannot load raises its exception.
std::string LookupModelFileMetadata(const std::string &path, const std::string &key);

}  // namespace trelvo

#endif  // TRELVO_CSRC_ONNX_FILE_METADATA_H_
