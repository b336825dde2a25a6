# Qwen3-ASR: the byte-level BPE tokenizer, the three networks with their key/value cache,
# the sampler and tensor helpers of text generation, and the recognizer.

add_library(trelvo-qwen3-asr-tokenizer qwen-asr-tokenizer.cc)
target_link_libraries(trelvo-qwen3-asr-tokenizer PUBLIC trelvo-runtime
  PRIVATE nlohmann_json::nlohmann_json)

add_library(trelvo-qwen3-asr-model offline-qwen3-asr-model.cc)
target_link_libraries(trelvo-qwen3-asr-model PUBLIC trelvo-core trelvo-runtime)

add_library(trelvo-qwen3-asr-generation qwen3-asr-sampler.cc qwen3-asr-tensors.cc)
target_link_libraries(trelvo-qwen3-asr-generation PUBLIC trelvo-runtime)

add_library(trelvo-qwen3-asr-recognizer offline-recognizer-qwen3-asr-impl.cc)
target_link_libraries(trelvo-qwen3-asr-recognizer PUBLIC
  trelvo-core trelvo-frontend trelvo-qwen3-asr-model trelvo-qwen3-asr-tokenizer
  trelvo-qwen3-asr-generation)
target_link_libraries(trelvo-recognizer PUBLIC trelvo-qwen3-asr-recognizer)

trelvo_generate_models(qwen3-asr-test-models SCRIPT qwen3-asr-test-models.py
  DEPENDS ${PROJECT_SOURCE_DIR}/testing/tonebins.py ${PROJECT_SOURCE_DIR}/testing/bytelevel.py
  OUTPUTS tokenizer/vocab.json tokenizer/merges.txt tokenizer/tokenizer_config.json
          tokenizer-no-asr-text/vocab.json tokenizer-no-asr-text/merges.txt
          tokenizer-no-asr-text/tokenizer_config.json
          conv_frontend.onnx conv_frontend-2-inputs.onnx encoder.onnx encoder-1-input.onnx
          decoder.onnx decoder-1-layer-dynamic.onnx decoder-fp16.onnx decoder-mixed.onnx
          decoder-loop.onnx decoder-missing-input.onnx decoder-even-outputs.onnx
          decoder-int32-key.onnx decoder-int64-logits.onnx decoder-batch0-logits.onnx
          decoder-nan-logits.onnx decoder-cache-2g.onnx
          decoder-cache-2g-plus-1.onnx
          decoder-sliced-mask.onnx decoder-sliced-mask-2g-plus-1.onnx)
trelvo_add_test(qwen-asr-tokenizer-test SOURCES qwen-asr-tokenizer-test.cc
  LIBS trelvo-qwen3-asr-tokenizer nlohmann_json::nlohmann_json)
trelvo_add_test(offline-qwen3-asr-model-test SOURCES offline-qwen3-asr-model-test.cc
  LIBS trelvo-qwen3-asr-model DEPENDS qwen3-asr-test-models)
trelvo_add_test(qwen3-asr-sampler-test SOURCES qwen3-asr-sampler-test.cc
  LIBS trelvo-qwen3-asr-generation)
trelvo_add_test(qwen3-asr-tensors-test SOURCES qwen3-asr-tensors-test.cc
  LIBS trelvo-qwen3-asr-generation)
trelvo_add_test(offline-recognizer-qwen3-asr-impl-test
  SOURCES offline-recognizer-qwen3-asr-impl-test.cc
  LIBS trelvo-qwen3-asr-recognizer DEPENDS qwen3-asr-test-models)
if(TRELVO_BUILD_TESTS)
  trelvo_add_test(trelvo-offline-qwen3-asr-test
    SOURCES trelvo-offline-qwen3-asr-test.cc
    LIBS nlohmann_json::nlohmann_json LABELS program
    DEPENDS trelvo-offline qwen3-asr-test-models)
endif()
