// Reads what the programs need to know about an ONNX model file before ONNX Runtime loads
// it, straight from the file's protocol-buffer bytes: one custom metadata entry (the
// recognizer factory and the speaker-embedding extractor learn a model's type this way, so
// that the family they choose opens the model once, with its own session) and the shapes
// declared for the graph's inputs and outputs (a dimension of 2^31 or more can make ONNX
// Runtime abort while it creates the session, so every session is checked first). The
// reading is bounded: sub-messages that are not needed (the nodes, the weights) are
// skipped by their lengths, every length is checked against what the file holds, files
// larger than ONNX Runtime's parser takes (2^31 - 1 bytes) are not read, and the nesting
// is limited a little beyond the depth that parser accepts.
#ifndef TRELVO_CSRC_ONNX_FILE_METADATA_H_
#define TRELVO_CSRC_ONNX_FILE_METADATA_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

enum class OnnxMetadataLookup {
  kFound,
  kAbsent,
  kUnreadable,  // the file cannot be opened, is larger than 2^31 - 1 bytes, or its top
                // level is not well-formed
};

// Looks `key` up among the custom metadata entries of the ONNX model file `path`. Only
// the top level of the file and those entries are read; the graph is skipped unread. Of
// several entries with the key the last counts and the value ends at its first NUL byte,
// as ONNX Runtime gives it. `value` is set only when the key is found.
OnnxMetadataLookup ReadOnnxMetadataValue(const std::string &path, const std::string &key,
                                         std::string *value);

// The largest dimension ONNX Runtime is given to load.
constexpr int64_t kMaxDeclaredDimension = 2147483647;

// A dimension larger than kMaxDeclaredDimension declared for a graph input or output.
struct OversizedDimension {
  bool input = true;       // an input, else an output
  std::string name;        // the start of its name: kExcerptBytes bytes at most
  uint64_t name_size = 0;  // the length of the whole name
  size_t axis = 0;
  int64_t value = 0;
};

enum class OnnxShapeScan {
  kFits,        // no declared dimension is larger than kMaxDeclaredDimension
  kOversized,   // one is: the first found is reported
  kUnreadable,  // the file cannot be opened, is larger than 2^31 - 1 bytes, or is not a
                // well-formed model file
};

// Reads the shapes declared for the inputs and outputs of the model's main graph (also
// inside sequence, optional, map and sparse types) from the file `path` or from `size`
// bytes at `data`, and reports the first dimension larger than kMaxDeclaredDimension.
OnnxShapeScan FindOversizedDimension(const std::string &path, OversizedDimension *found);
OnnxShapeScan FindOversizedDimension(const void *data, size_t size, OversizedDimension *found);

// Ends the program with one log line under `step` naming the model (`name`), the input or
// output and the dimension when the model declares a dimension larger than
// kMaxDeclaredDimension. A file that is not a well-formed model passes: ONNX Runtime then
// reports what is wrong with it.
void CheckDeclaredDimensions(const std::string &path, const char *step);
void CheckDeclaredDimensions(const void *data, size_t size, const std::string &name,
                             const char *step);

// Calls `use` with the custom metadata of the model file `path` as ONNX Runtime reads it,
// in a session of one thread opened for the purpose (after CheckDeclaredDimensions under
// `step`) and released afterwards. A file ONNX Runtime cannot load raises its exception.
void UseSessionMetadata(const std::string &path, const char *step,
                        const std::function<void(const Ort::ModelMetadata &)> &use);

// The value of `key` in the custom metadata of the model file `path` ("" when absent):
// read from the file itself when it holds a non-empty value there, else through
// UseSessionMetadata, so that a file ONNX Runtime cannot load raises its exception.
std::string LookupModelFileMetadata(const std::string &path, const std::string &key,
                                    const char *step);

}  // namespace trelvo

#endif  // TRELVO_CSRC_ONNX_FILE_METADATA_H_
