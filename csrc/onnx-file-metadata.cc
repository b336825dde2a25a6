#include "csrc/onnx-file-metadata.h"

#include <cstdint>
#include <fstream>
#include <sstream>

#include "csrc/onnx-utils.h"

namespace trelvo {
namespace {

// Protocol-buffer wire types and the fields read here: ModelProto.metadata_props (14),
// a list of StringStringEntryProto {key (1), value (2)}.
constexpr uint32_t kVarint = 0;
constexpr uint32_t kFixed64 = 1;
constexpr uint32_t kLengthDelimited = 2;
constexpr uint32_t kFixed32 = 5;
constexpr uint64_t kMetadataProps = 14;
constexpr uint64_t kEntryKey = 1;
constexpr uint64_t kEntryValue = 2;

// Fields of a protocol-buffer message read in order from a stream of `size` bytes; every
// read fails instead of going past the end.
class FieldReader {
 public:
  FieldReader(std::istream *is, uint64_t size) : is_(is), size_(size) {}

  bool AtEnd() { return Position() >= size_; }

  // The next field's number and wire type.
  bool Tag(uint64_t *field, uint32_t *wire_type) {
    uint64_t tag = 0;
    if (!Varint(&tag)) return false;
    *field = tag >> 3;
    *wire_type = static_cast<uint32_t>(tag & 7);
    return true;
  }

  // The bytes of a length-delimited field.
  bool Bytes(std::string *out) {
    uint64_t n = 0;
    if (!Varint(&n) || n > size_ - Position()) return false;
    out->resize(n);
    return static_cast<bool>(is_->read(&(*out)[0], static_cast<std::streamsize>(n)));
  }

  // Skips the value of a field of `wire_type`.
  bool Skip(uint32_t wire_type) {
    uint64_t n = 0;
    switch (wire_type) {
      case kVarint:
        return Varint(&n);
      case kFixed64:
        return Advance(8);
      case kFixed32:
        return Advance(4);
      case kLengthDelimited:
        return Varint(&n) && Advance(n);
      default:  // groups: not written in ONNX files
        return false;
    }
  }

 private:
  uint64_t Position() { return static_cast<uint64_t>(is_->tellg()); }

  bool Varint(uint64_t *v) {
    *v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const int c = is_->get();
      if (c == std::char_traits<char>::eof()) return false;
      *v |= static_cast<uint64_t>(c & 0x7f) << shift;
      if ((c & 0x80) == 0) return true;
    }
    return false;
  }

  bool Advance(uint64_t n) {
    if (n > size_ - Position()) return false;
    return static_cast<bool>(is_->seekg(static_cast<std::streamoff>(n), std::ios::cur));
  }

  std::istream *is_;
  const uint64_t size_;
};

// The key and value of one metadata entry; false when the entry is not well-formed.
bool ParseEntry(const std::string &bytes, std::string *key, std::string *value) {
  std::istringstream is(bytes);
  FieldReader reader(&is, bytes.size());
  key->clear();
  value->clear();
  while (!reader.AtEnd()) {
    uint64_t field = 0;
    uint32_t wire_type = 0;
    if (!reader.Tag(&field, &wire_type)) return false;
    const bool text = field == kEntryKey || field == kEntryValue;
    if (text && wire_type != kLengthDelimited) return false;
    if (text ? !reader.Bytes(field == kEntryKey ? key : value) : !reader.Skip(wire_type)) {
      return false;
    }
  }
  return true;
}

}  // namespace

OnnxMetadataLookup ReadOnnxMetadataValue(const std::string &path, const std::string &key,
                                         std::string *value) {
  std::ifstream is(path, std::ios::binary | std::ios::ate);
  if (!is) return OnnxMetadataLookup::kUnreadable;
  const auto size = static_cast<uint64_t>(is.tellg());
  is.seekg(0);
  FieldReader reader(&is, size);
  bool found = false;
  std::string found_value, entry, entry_key, entry_value;
  while (!reader.AtEnd()) {
    uint64_t field = 0;
    uint32_t wire_type = 0;
    if (!reader.Tag(&field, &wire_type)) return OnnxMetadataLookup::kUnreadable;
    if (field != kMetadataProps) {
      if (!reader.Skip(wire_type)) return OnnxMetadataLookup::kUnreadable;
      continue;
    }
    if (wire_type != kLengthDelimited || !reader.Bytes(&entry) ||
        !ParseEntry(entry, &entry_key, &entry_value)) {
      return OnnxMetadataLookup::kUnreadable;
    }
    if (entry_key == key) {
      found = true;
      found_value = entry_value.substr(0, entry_value.find('\0'));
    }
  }
  if (!found) return OnnxMetadataLookup::kAbsent;
  *value = found_value;
  return OnnxMetadataLookup::kFound;
}

void UseSessionMetadata(const std::string &path,
                        const std::function<void(const Ort::ModelMetadata &)> &use) {
  const Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "");
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(1);
  options.SetInterOpNumThreads(1);
  const Ort::Session session(env, path.c_str(), options);
  use(session.GetModelMetadata());
}

std::string LookupModelFileMetadata(const std::string &path, const std::string &key) {
  std::string value;
  if (ReadOnnxMetadataValue(path, key, &value) == OnnxMetadataLookup::kFound && !value.empty()) {
    return value;
  }
  UseSessionMetadata(path, [&key, &value](const Ort::ModelMetadata &meta_data) {
    Ort::AllocatorWithDefaultOptions allocator;
    value = LookupCustomModelMetaData(meta_data, key.c_str(), allocator);
  });
  return value;
}

}  // namespace trelvo
