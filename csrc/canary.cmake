# Canary: the encoder and the state-carrying decoder, and the recognizer with its prompt
# and greedy loop.

add_library(trelvo-canary-model offline-canary-model.cc)
target_link_libraries(trelvo-canary-model PUBLIC trelvo-core trelvo-runtime)

add_library(trelvo-canary-recognizer offline-recognizer-canary-impl.cc)
target_link_libraries(trelvo-canary-recognizer PUBLIC
  trelvo-core trelvo-canary-model trelvo-prompted-decoding trelvo-frontend)
target_link_libraries(trelvo-recognizer PUBLIC trelvo-canary-recognizer)

trelvo_generate_models(canary-test-models SCRIPT canary-test-models.py
  DEPENDS ${PROJECT_SOURCE_DIR}/testing/tonebins.py ${PROJECT_SOURCE_DIR}/testing/tonegraph.py
          ${PROJECT_SOURCE_DIR}/testing/nanvariant.py
  OUTPUTS tokens.txt tokens-count.txt tokens-no-lang.txt tokens-no-eos.txt tokens-no-two.txt
          encoder.onnx encoder-two-outputs.onnx encoder-type-blank.onnx
          encoder-type-lower.onnx encoder-no-type.onnx encoder-vocab-plus.onnx
          encoder-vocab-quoted.onnx encoder-vocab-negative.onnx encoder-vocab-text.onnx
          encoder-default-layers.onnx encoder-0-layers.onnx encoder-3-layers.onnx
          encoder-subsampling-huge.onnx encoder-subsampling-0.onnx
          encoder-feat-dim-huge.onnx encoder-feat-dim-80.onnx
          decoder.onnx decoder-never-ends.onnx decoder-few-scores.onnx
          decoder-int64-scores.onnx decoder-6-layers.onnx decoder-0-layers.onnx
          decoder-nan.onnx)
trelvo_add_test(offline-canary-model-test
  SOURCES offline-canary-model-test.cc
  LIBS trelvo-canary-model DEPENDS canary-test-models)
trelvo_add_test(offline-recognizer-canary-impl-test
  SOURCES offline-recognizer-canary-impl-test.cc
  LIBS trelvo-canary-recognizer DEPENDS canary-test-models)
if(TRELVO_BUILD_TESTS)
  trelvo_add_test(trelvo-offline-canary-test
    SOURCES trelvo-offline-canary-test.cc
    LIBS nlohmann_json::nlohmann_json LABELS program
    DEPENDS trelvo-offline canary-test-models)
endif()
