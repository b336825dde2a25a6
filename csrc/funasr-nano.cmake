# FunASR-nano: its byte-level BPE tokenizer, the model of three networks (encoder adaptor,
# embedding, language model with key/value deltas) and the recognizer that prompts and
# drives the language model.

add_library(trelvo-funasr-nano-tokenizer funasr-nano-tokenizer.cc)
target_link_libraries(trelvo-funasr-nano-tokenizer PUBLIC trelvo-runtime)

add_library(trelvo-funasr-nano-model offline-funasr-nano-model.cc)
target_link_libraries(trelvo-funasr-nano-model PUBLIC trelvo-core trelvo-runtime)

add_library(trelvo-funasr-nano-recognizer offline-recognizer-funasr-nano-impl.cc)
target_link_libraries(trelvo-funasr-nano-recognizer PUBLIC
  trelvo-core trelvo-frontend trelvo-funasr-nano-model trelvo-funasr-nano-tokenizer)
target_link_libraries(trelvo-recognizer PUBLIC trelvo-funasr-nano-recognizer)

set(TRELVO_FUNASR_NANO_TEST_MODELS
  tokenizer/vocab.json tokenizer/merges.txt tokenizer/tokenizer.json
  tokenizer-no-added/tokenizer.json tokenizer-wide-ids/tokenizer.json
  adaptor.onnx adaptor-fp16.onnx adaptor-zero-shift.onnx adaptor-no-llm-dim.onnx
  adaptor-wide-window.onnx adaptor-wide-window-open.onnx
  embedding.onnx embedding-fp16.onnx embedding-narrow.onnx embedding-narrow-dynamic.onnx
  llm.onnx llm-fp16.onnx llm-static-mask.onnx llm-short.onnx llm-tiny.onnx
  llm-layers-mismatch.onnx llm-no-cache-position.onnx llm-not-kv-delta.onnx llm-no-len.onnx
  llm-fp16-embeds.onnx llm-delta-type.onnx llm-nan.onnx llm-empty-batch.onnx
  llm-fixed-cache.onnx llm-huge-len.onnx llm-long-len.onnx
  llm-external.onnx llm-external.data llm-external.bin llm-external.bin.data)
trelvo_generate_models(funasr-nano-test-models SCRIPT funasr-nano-test-models.py
  OUTPUTS ${TRELVO_FUNASR_NANO_TEST_MODELS}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/lfr-test-graph.py ${PROJECT_SOURCE_DIR}/testing/bytelevel.py)

trelvo_add_test(funasr-nano-tokenizer-test SOURCES funasr-nano-tokenizer-test.cc
  LIBS trelvo-funasr-nano-tokenizer DEPENDS funasr-nano-test-models)
trelvo_add_test(offline-funasr-nano-model-test SOURCES offline-funasr-nano-model-test.cc
  LIBS trelvo-funasr-nano-model DEPENDS funasr-nano-test-models)
trelvo_add_test(offline-recognizer-funasr-nano-impl-test
  SOURCES offline-recognizer-funasr-nano-impl-test.cc
  LIBS trelvo-funasr-nano-recognizer DEPENDS funasr-nano-test-models itn-test-fsts)
if(TRELVO_BUILD_TESTS)
  trelvo_add_test(trelvo-offline-funasr-nano-test SOURCES trelvo-offline-funasr-nano-test.cc
    LIBS nlohmann_json::nlohmann_json LABELS program
    DEPENDS trelvo-offline funasr-nano-test-models itn-test-fsts)
endif()
