# Paraformer recognition: model, greedy decoder and the recognizer (a header-only class the
# factory builds), with the low-frame-rate front end that SenseVoice shares.

# Stacked, normalised and padded low-frame-rate features of the recognizers that use them
# (Paraformer, SenseVoice).
add_library(trelvo-lfr-common lfr-features.cc)
target_link_libraries(trelvo-lfr-common PUBLIC trelvo-core trelvo-pad-sequence
  trelvo-length-batches)

add_library(trelvo-paraformer-model offline-paraformer-model.cc)
target_link_libraries(trelvo-paraformer-model PUBLIC trelvo-core trelvo-runtime)

add_library(trelvo-paraformer-decoder offline-paraformer-greedy-search-decoder.cc)
target_link_libraries(trelvo-paraformer-decoder PUBLIC trelvo-frontend trelvo-runtime)

add_library(trelvo-paraformer-recognizer INTERFACE)
target_link_libraries(trelvo-paraformer-recognizer INTERFACE
  trelvo-core trelvo-lfr-common trelvo-paraformer-model trelvo-paraformer-decoder)
target_link_libraries(trelvo-recognizer PUBLIC trelvo-paraformer-recognizer)

set(TRELVO_PARAFORMER_TEST_MODELS tokens.txt tones.txt
  paraformer.onnx paraformer-no-timestamps.onnx paraformer-three-outputs.onnx
  paraformer-first-peaks.onnx paraformer-first-utterance.onnx paraformer-one-output.onnx
  paraformer-nan.onnx
  paraformer-no-vocab-size.onnx paraformer-bad-window-size.onnx paraformer-negative-shift.onnx
  paraformer-no-neg-mean.onnx paraformer-bad-neg-mean.onnx paraformer-short-inv-stddev.onnx)
trelvo_generate_models(paraformer-test-models SCRIPT paraformer-test-models.py
  OUTPUTS ${TRELVO_PARAFORMER_TEST_MODELS}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/lfr-test-graph.py ${PROJECT_SOURCE_DIR}/testing/nanvariant.py)

trelvo_add_test(lfr-features-test SOURCES lfr-features-test.cc LIBS trelvo-lfr-common)
trelvo_add_test(offline-paraformer-greedy-search-decoder-test
  SOURCES offline-paraformer-greedy-search-decoder-test.cc LIBS trelvo-paraformer-decoder)
trelvo_add_test(offline-paraformer-model-test SOURCES offline-paraformer-model-test.cc
  LIBS trelvo-paraformer-model DEPENDS paraformer-test-models)
trelvo_add_test(offline-recognizer-paraformer-impl-test
  SOURCES offline-recognizer-paraformer-impl-test.cc
  LIBS trelvo-paraformer-recognizer DEPENDS paraformer-test-models)
if(TRELVO_BUILD_TESTS)
  trelvo_add_test(trelvo-offline-paraformer-test SOURCES trelvo-offline-paraformer-test.cc
    LIBS nlohmann_json::nlohmann_json LABELS program
    DEPENDS trelvo-offline paraformer-test-models)
endif()
