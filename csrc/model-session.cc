#include "csrc/model-session.h"

#include <sstream>

#include "csrc/onnx-utils.h"
#include "csrc/session.h"
#include "csrc/text-utils.h"

namespace trelvo {

ModelSession::ModelSession(const std::string &model, int32_t num_threads,
                           const std::string &provider, bool debug)
    : env_(ORT_LOGGING_LEVEL_ERROR, ""),
      sess_opts_(GetSessionOptionsImpl(num_threads, provider)),
      session_(std::make_unique<Ort::Session>(env_, model.c_str(), sess_opts_)) {
  if (!session_) {
    TRELVO_INIT_FATAL("Please pass model data or initialize the session outside of this function");
  }
  GetInputNames(session_.get(), &input_names_, &input_names_ptr_);
  GetOutputNames(session_.get(), &output_names_, &output_names_ptr_);
  meta_data_ = session_->GetModelMetadata();
  if (debug) {
    std::ostringstream os;
    PrintModelMetadata(os, meta_data_);
    TRELVO_INIT_LOGE("%s\n", os.str().c_str());
  }
}

int32_t ModelSession::ReadInt(const char *key) const {
  const int32_t value = StringToIntOr(ReadString(key), -1);
  if (value < 0) TRELVO_INIT_FATAL("Invalid value %d for '%s'", value, key);
  return value;
}

std::string ModelSession::ReadString(const char *key) const {
  std::string value = LookupCustomModelMetaData(meta_data_, key, allocator_);
  if (value.empty()) TRELVO_INIT_FATAL("'%s' does not exist in the metadata", key);
  return value;
}

std::string ModelSession::ReadString(const char *key, const std::string &default_value) const {
  const std::string value = LookupCustomModelMetaData(meta_data_, key, allocator_);
  return value.empty() ? default_value : value;
}

}  // namespace trelvo
