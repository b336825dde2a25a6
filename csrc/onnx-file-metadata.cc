#include "csrc/onnx-file-metadata.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

#include "csrc/log.h"
#include "csrc/onnx-utils.h"
#include "csrc/text-utils.h"

namespace trelvo {
namespace {

// Protocol-buffer wire types.
constexpr uint32_t kVarint = 0;
constexpr uint32_t kFixed64 = 1;
constexpr uint32_t kLengthDelimited = 2;
constexpr uint32_t kStartGroup = 3;
constexpr uint32_t kEndGroup = 4;
constexpr uint32_t kFixed32 = 5;

// Field numbers of the ONNX messages read here.
constexpr uint64_t kModelGraph = 7;           // ModelProto.graph
constexpr uint64_t kModelMetadataProps = 14;  // ModelProto.metadata_props
constexpr uint64_t kEntryKey = 1;             // StringStringEntryProto.key
constexpr uint64_t kEntryValue = 2;           // StringStringEntryProto.value
constexpr uint64_t kGraphInput = 11;          // GraphProto.input
constexpr uint64_t kGraphOutput = 12;         // GraphProto.output
constexpr uint64_t kValueInfoName = 1;        // ValueInfoProto.name
constexpr uint64_t kValueInfoType = 2;        // ValueInfoProto.type
constexpr uint64_t kTypeTensor = 1;           // TypeProto.tensor_type
constexpr uint64_t kTypeSequence = 4;         // TypeProto.sequence_type
constexpr uint64_t kTypeMap = 5;              // TypeProto.map_type
constexpr uint64_t kTypeSparseTensor = 8;     // TypeProto.sparse_tensor_type
constexpr uint64_t kTypeOptional = 9;         // TypeProto.optional_type
constexpr uint64_t kTensorShape = 2;          // TypeProto.Tensor.shape (also SparseTensor)
constexpr uint64_t kWrappedElemType = 1;      // TypeProto.Sequence/Optional.elem_type
constexpr uint64_t kMapValueType = 2;         // TypeProto.Map.value_type
constexpr uint64_t kShapeDim = 1;             // TensorShapeProto.dim
constexpr uint64_t kDimValue = 1;             // TensorShapeProto.Dimension.dim_value
constexpr uint64_t kDimParam = 2;             // TensorShapeProto.Dimension.dim_param
constexpr uint64_t kMaxFieldNumber = (1u << 29) - 1;

// ONNX Runtime parses no model of more bytes than this (larger models keep their weights
// in files of their own): larger bytes are not read here either.
constexpr uint64_t kMaxModelBytes = 2147483647;

// Messages and groups nested deeper than this are not read. ONNX Runtime's parser refuses
// files nested deeper than 100 levels; a little more is read here, so that every file it
// accepts is read through.
constexpr int kMaxDepth = 128;

// The bytes of a model file or of a model in memory, read forward through a window with a
// byte counter. A file is read in chunks; a seek past the window moves the file position
// instead of reading what lies between.
class ByteSource {
 public:
  explicit ByteSource(const std::string &path)
      : file_(path, std::ios::binary | std::ios::ate), buffer_(kChunkBytes) {
    const std::streamoff end = file_ ? static_cast<std::streamoff>(file_.tellg()) : -1;
    ok_ = end >= 0 && static_cast<uint64_t>(end) <= kMaxModelBytes;
    size_ = ok_ ? static_cast<uint64_t>(end) : 0;
    file_position_ = size_;
    begin_ = cur_ = end_ = buffer_.data();
  }

  ByteSource(const void *data, size_t size)
      : ok_(size <= kMaxModelBytes),
        size_(size),
        begin_(static_cast<const char *>(data)),
        cur_(begin_),
        end_(begin_ + size) {}

  ByteSource(const ByteSource &) = delete;
  ByteSource &operator=(const ByteSource &) = delete;

  // Whether the bytes can be read: false for a file that cannot be opened and for more
  // than kMaxModelBytes bytes.
  bool ok() const { return ok_; }
  uint64_t Size() const { return size_; }
  uint64_t Position() const { return window_start_ + static_cast<uint64_t>(cur_ - begin_); }

  // The next byte, or -1 at the end.
  int Next() {
    if (cur_ == end_ && !Refill()) return -1;
    return static_cast<uint8_t>(*cur_++);
  }

  // Moves to `position` (at most Size()).
  void Seek(uint64_t position) {
    const auto window = static_cast<uint64_t>(end_ - begin_);
    if (position >= window_start_ && position - window_start_ <= window) {
      cur_ = begin_ + (position - window_start_);
      return;
    }
    window_start_ = position;
    begin_ = cur_ = end_ = buffer_.data();
  }

  // Appends the next `n` bytes to `out`; false when the bytes cannot be read.
  bool Append(uint64_t n, std::string *out) {
    while (n > 0) {
      if (cur_ == end_ && !Refill()) return false;
      const auto take = static_cast<size_t>(std::min<uint64_t>(n, end_ - cur_));
      out->append(cur_, take);
      cur_ += take;
      n -= take;
    }
    return true;
  }

 private:
  static constexpr size_t kChunkBytes = 1 << 16;

  // Reads the chunk that starts at the current position; false at the end of the bytes.
  bool Refill() {
    if (!file_.is_open()) return false;
    const uint64_t position = Position();
    if (position >= size_) return false;
    if (position != file_position_) {
      file_.clear();
      file_.seekg(static_cast<std::streamoff>(position));
    }
    const uint64_t want = std::min<uint64_t>(kChunkBytes, size_ - position);
    file_.read(buffer_.data(), static_cast<std::streamsize>(want));
    const auto got = static_cast<uint64_t>(std::max<std::streamsize>(file_.gcount(), 0));
    file_position_ = position + got;
    window_start_ = position;
    begin_ = cur_ = buffer_.data();
    end_ = begin_ + got;
    return got > 0;
  }

  std::ifstream file_;
  std::vector<char> buffer_;
  bool ok_ = false;
  uint64_t size_ = 0;
  uint64_t file_position_ = 0;  // where the next read of the file starts
  uint64_t window_start_ = 0;   // the position of begin_
  const char *begin_ = nullptr;
  const char *cur_ = nullptr;
  const char *end_ = nullptr;
};

// One field of a message as the reader hands it to a visitor.
struct Field {
  uint64_t number = 0;
  uint32_t wire_type = 0;
  uint64_t value = 0;  // a varint's value
  uint64_t start = 0;  // where a length-delimited field's bytes start
  uint64_t end = 0;    // and where they end

  bool IsMessage(uint64_t field_number) const {
    return number == field_number && wire_type == kLengthDelimited;
  }
  uint64_t Length() const { return end - start; }
};

// Reads protocol-buffer messages as ONNX Runtime's parser does: a field of an unexpected
// wire type counts as an unknown field, unknown fields (groups too) are skipped, and field
// number 0, a field number above 2^29 - 1, a tag or varint that is too long, a length
// past the end of its message, an unmatched end of group and too deep a nesting make the
// bytes malformed.
class WireReader {
 public:
  explicit WireReader(ByteSource *bytes) : bytes_(bytes) {}

  // Calls `visit(field)` for each field of the message whose bytes end at `end`, in file
  // order; whatever `visit` leaves unread of a length-delimited field is skipped. False
  // when the message is malformed or `visit` returns false.
  template <typename Visit>
  bool Message(uint64_t end, Visit &&visit) {
    const Nesting nesting(&depth_);
    if (depth_ > kMaxDepth) return false;
    while (bytes_->Position() < end) {
      Field f;
      if (!Tag(end, &f)) return false;
      switch (f.wire_type) {
        case kVarint:
          if (!Varint(end, &f.value) || !visit(f)) return false;
          break;
        case kLengthDelimited:
          if (!Length(end, &f) || !visit(f)) return false;
          bytes_->Seek(f.end);
          break;
        default:
          if (!SkipValue(end, f)) return false;
          break;
      }
    }
    return true;
  }

  // The bytes of the length-delimited field `f`, the first `max` of them at most.
  bool Text(const Field &f, uint64_t max, std::string *out) {
    out->clear();
    bytes_->Seek(f.start);
    return bytes_->Append(std::min(max, f.Length()), out);
  }

 private:
  // Counts one level of nesting while it lives.
  class Nesting {
   public:
    explicit Nesting(int *depth) : depth_(depth) { ++*depth_; }
    ~Nesting() { --*depth_; }
    Nesting(const Nesting &) = delete;
    Nesting &operator=(const Nesting &) = delete;

   private:
    int *depth_;
  };

  bool Varint(uint64_t end, uint64_t *v) {
    *v = 0;
    for (int shift = 0; shift < 64 && bytes_->Position() < end; shift += 7) {
      const int c = bytes_->Next();
      if (c < 0) return false;
      *v |= static_cast<uint64_t>(c & 0x7f) << shift;
      if ((c & 0x80) == 0) return true;
    }
    return false;
  }

  bool Tag(uint64_t end, Field *f) {
    uint64_t tag = 0;
    if (!Varint(end, &tag) || tag > UINT32_MAX) return false;
    f->number = tag >> 3;
    f->wire_type = static_cast<uint32_t>(tag & 7);
    return f->number != 0 && f->number <= kMaxFieldNumber;
  }

  // The length of a length-delimited field, checked against the end of its message.
  bool Length(uint64_t end, Field *f) {
    uint64_t n = 0;
    if (!Varint(end, &n) || n > end - bytes_->Position()) return false;
    f->start = bytes_->Position();
    f->end = f->start + n;
    return true;
  }

  bool Advance(uint64_t end, uint64_t n) {
    if (n > end - bytes_->Position()) return false;
    bytes_->Seek(bytes_->Position() + n);
    return true;
  }

  // Skips the value of the field `f`, whose tag has been read.
  bool SkipValue(uint64_t end, Field f) {
    switch (f.wire_type) {
      case kVarint:
        return Varint(end, &f.value);
      case kFixed64:
        return Advance(end, 8);
      case kFixed32:
        return Advance(end, 4);
      case kLengthDelimited:
        return Length(end, &f) && Advance(end, f.Length());
      case kStartGroup:
        return SkipGroup(end, f.number);
      default:  // an end of group outside its group, wire types 6 and 7
        return false;
    }
  }

  // Skips the fields of a group up to its end, which must name the same field number.
  bool SkipGroup(uint64_t end, uint64_t number) {
    const Nesting nesting(&depth_);
    if (depth_ > kMaxDepth) return false;
    while (bytes_->Position() < end) {
      Field f;
      if (!Tag(end, &f)) return false;
      if (f.wire_type == kEndGroup) return f.number == number;
      if (!SkipValue(end, f)) return false;
    }
    return false;
  }

  ByteSource *bytes_;
  int depth_ = 0;
};

// The custom metadata value of `key` in a model's bytes.
OnnxMetadataLookup LookupMetadata(ByteSource *bytes, const std::string &key, std::string *value) {
  WireReader reader(bytes);
  bool found = false;
  Field found_value;  // the value of the last entry of the key; empty when it has none
  std::string entry_key;
  const bool ok = reader.Message(bytes->Size(), [&](const Field &f) {
    if (!f.IsMessage(kModelMetadataProps)) return true;
    bool key_matches = key.empty();
    Field entry_value;
    const bool entry_ok = reader.Message(f.end, [&](const Field &e) {
      if (e.IsMessage(kEntryValue)) entry_value = e;
      if (!e.IsMessage(kEntryKey)) return true;
      // Only a key of the length looked up is read: the others cannot match.
      key_matches = e.Length() == key.size();
      if (!key_matches) return true;
      if (!reader.Text(e, key.size(), &entry_key)) return false;
      key_matches = entry_key == key;
      return true;
    });
    if (!entry_ok) return false;
    if (key_matches) {
      found = true;
      found_value = entry_value;
    }
    return true;
  });
  if (!ok) return OnnxMetadataLookup::kUnreadable;
  if (!found) return OnnxMetadataLookup::kAbsent;
  std::string text;
  if (!reader.Text(found_value, found_value.Length(), &text)) {
    return OnnxMetadataLookup::kUnreadable;
  }
  *value = text.substr(0, text.find('\0'));
  return OnnxMetadataLookup::kFound;
}

// Finds the first dimension larger than kMaxDeclaredDimension declared for an input or
// output of a model's main graph.
class DeclaredShapeScan {
 public:
  explicit DeclaredShapeScan(ByteSource *bytes) : bytes_(bytes), reader_(bytes) {}

  OnnxShapeScan Run(OversizedDimension *found) {
    const bool ok = reader_.Message(
        bytes_->Size(), [this](const Field &f) { return !f.IsMessage(kModelGraph) || Graph(f); });
    if (found_) {
      *found = *found_;
      return OnnxShapeScan::kOversized;
    }
    return ok ? OnnxShapeScan::kFits : OnnxShapeScan::kUnreadable;
  }

 private:
  // An oversized dimension of one type.
  struct Dimension {
    size_t axis = 0;
    int64_t value = 0;
  };
  // The first one found, if any.
  using FirstDimension = std::optional<Dimension>;

  // The nodes, the weights and everything else but the inputs and outputs are skipped by
  // their lengths. Stops (false) at the first oversized dimension.
  bool Graph(const Field &graph) {
    return reader_.Message(graph.end, [this](const Field &f) {
      if (f.IsMessage(kGraphInput)) return ValueInfo(f, true);
      if (f.IsMessage(kGraphOutput)) return ValueInfo(f, false);
      return true;
    });
  }

  bool ValueInfo(const Field &info, bool input) {
    OversizedDimension d;
    d.input = input;
    FirstDimension dim;
    const bool ok = reader_.Message(info.end, [&](const Field &f) {
      if (f.IsMessage(kValueInfoName)) {
        d.name_size = f.Length();
        return reader_.Text(f, kExcerptBytes, &d.name);
      }
      return !f.IsMessage(kValueInfoType) || Type(f, &dim);
    });
    if (!ok || !dim) return ok;
    d.axis = dim->axis;
    d.value = dim->value;
    found_ = d;
    return false;
  }

  // A TypeProto: tensors and sparse tensors have a shape; sequences and optionals wrap an
  // element type, maps a value type.
  bool Type(const Field &type, FirstDimension *dim) {
    return reader_.Message(type.end, [&](const Field &f) {
      if (f.IsMessage(kTypeTensor) || f.IsMessage(kTypeSparseTensor)) {
        return Inner(f, kTensorShape, dim, &DeclaredShapeScan::Shape);
      }
      if (f.IsMessage(kTypeSequence) || f.IsMessage(kTypeOptional)) {
        return Inner(f, kWrappedElemType, dim, &DeclaredShapeScan::Type);
      }
      return !f.IsMessage(kTypeMap) || Inner(f, kMapValueType, dim, &DeclaredShapeScan::Type);
    });
  }

  // Reads the sub-messages `number` of the message `outer` with `read`.
  bool Inner(const Field &outer, uint64_t number, FirstDimension *dim,
             bool (DeclaredShapeScan::*read)(const Field &, FirstDimension *)) {
    return reader_.Message(
        outer.end, [&](const Field &f) { return !f.IsMessage(number) || (this->*read)(f, dim); });
  }

  bool Shape(const Field &shape, FirstDimension *dim) {
    size_t axis = 0;
    return reader_.Message(
        shape.end, [&](const Field &f) { return !f.IsMessage(kShapeDim) || Axis(f, axis++, dim); });
  }

  // One dimension: of its value and its name the last one written counts.
  bool Axis(const Field &axis_field, size_t axis, FirstDimension *dim) {
    bool has_value = false;
    uint64_t value = 0;
    const bool ok = reader_.Message(axis_field.end, [&](const Field &f) {
      if (f.number == kDimValue && f.wire_type == kVarint) {
        has_value = true;
        value = f.value;
      } else if (f.IsMessage(kDimParam)) {
        has_value = false;
      }
      return true;
    });
    const auto declared = static_cast<int64_t>(value);
    if (ok && has_value && declared > kMaxDeclaredDimension && !*dim) {
      *dim = Dimension{axis, declared};
    }
    return ok;
  }

  ByteSource *bytes_;
  WireReader reader_;
  std::optional<OversizedDimension> found_;
};

OnnxShapeScan ScanShapes(ByteSource *bytes, OversizedDimension *found) {
  if (!bytes->ok()) return OnnxShapeScan::kUnreadable;
  return DeclaredShapeScan(bytes).Run(found);
}

void RefuseOversizedDimension(OnnxShapeScan scan, const OversizedDimension &d,
                              const std::string &name, const char *step) {
  if (scan != OnnxShapeScan::kOversized) return;
  TRELVO_FATAL_IN(step,
                  "The model '%s' declares a dimension of %lld (axis %zu) for its %s '%s'; "
                  "dimensions larger than %lld are not supported",
                  name.c_str(), static_cast<long long>(d.value), d.axis,
                  d.input ? "input" : "output", PrintableExcerpt(d.name, d.name_size).c_str(),
                  static_cast<long long>(kMaxDeclaredDimension));
}

}  // namespace

OnnxMetadataLookup ReadOnnxMetadataValue(const std::string &path, const std::string &key,
                                         std::string *value) {
  ByteSource bytes(path);
  if (!bytes.ok()) return OnnxMetadataLookup::kUnreadable;
  return LookupMetadata(&bytes, key, value);
}

OnnxShapeScan FindOversizedDimension(const std::string &path, OversizedDimension *found) {
  ByteSource bytes(path);
  return ScanShapes(&bytes, found);
}

OnnxShapeScan FindOversizedDimension(const void *data, size_t size, OversizedDimension *found) {
  ByteSource bytes(data, size);
  return ScanShapes(&bytes, found);
}

void CheckDeclaredDimensions(const std::string &path, const char *step) {
  OversizedDimension d;
  RefuseOversizedDimension(FindOversizedDimension(path, &d), d, path, step);
}

void CheckDeclaredDimensions(const void *data, size_t size, const std::string &name,
                             const char *step) {
  OversizedDimension d;
  RefuseOversizedDimension(FindOversizedDimension(data, size, &d), d, name, step);
}

void UseSessionMetadata(const std::string &path, const char *step,
                        const std::function<void(const Ort::ModelMetadata &)> &use) {
  CheckDeclaredDimensions(path, step);
  const Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "");
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(1);
  options.SetInterOpNumThreads(1);
  const Ort::Session session(env, path.c_str(), options);
  use(session.GetModelMetadata());
}

std::string LookupModelFileMetadata(const std::string &path, const std::string &key,
                                    const char *step) {
  std::string value;
  if (ReadOnnxMetadataValue(path, key, &value) == OnnxMetadataLookup::kFound && !value.empty()) {
    return value;
  }
  UseSessionMetadata(path, step, [&key, &value](const Ort::ModelMetadata &meta_data) {
    Ort::AllocatorWithDefaultOptions allocator;
    value = LookupCustomModelMetaData(meta_data, key.c_str(), allocator);
  });
  return value;
}

}  // namespace trelvo
