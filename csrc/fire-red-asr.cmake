# FireRedASR attention encoder-decoder: the model, its greedy search and its recognizer.

add_library(trelvo-fire-red-asr-model offline-fire-red-asr-model.cc)
target_link_libraries(trelvo-fire-red-asr-model PUBLIC trelvo-core trelvo-runtime)

add_library(trelvo-fire-red-asr-decoder offline-fire-red-asr-greedy-search-decoder.cc)
target_link_libraries(trelvo-fire-red-asr-decoder PUBLIC
  trelvo-fire-red-asr-model trelvo-seq2seq-greedy trelvo-runtime)

add_library(trelvo-fire-red-asr-recognizer offline-recognizer-fire-red-asr-impl.cc)
target_link_libraries(trelvo-fire-red-asr-recognizer PUBLIC
  trelvo-core trelvo-fire-red-asr-model trelvo-fire-red-asr-decoder trelvo-prompted-decoding)
target_link_libraries(trelvo-recognizer PUBLIC trelvo-fire-red-asr-recognizer)

trelvo_generate_models(fire-red-asr-test-models SCRIPT fire-red-asr-test-models.py
  DEPENDS ${PROJECT_SOURCE_DIR}/testing/tonebins.py ${PROJECT_SOURCE_DIR}/testing/tonegraph.py
  OUTPUTS tokens.txt encoder.onnx encoder-fails-on-odd-frames.onnx encoder-no-max-len.onnx
          encoder-bad-sos.onnx encoder-no-cmvn-mean.onnx encoder-bad-cmvn-value.onnx
          encoder-empty-cmvn.onnx encoder-unequal-cmvn.onnx encoder-huge-heads.onnx
          encoder-huge-max-len.onnx encoder-max-len-0.onnx encoder-cmvn-79.onnx
          encoder-large-max-len-5000.onnx encoder-large-max-len-6545.onnx
          encoder-large-max-len-6546.onnx decoder.onnx decoder-fixed-100.onnx decoder-nan.onnx
          decoder-large.onnx)
trelvo_add_test(offline-fire-red-asr-model-test SOURCES offline-fire-red-asr-model-test.cc
  LIBS trelvo-fire-red-asr-model DEPENDS fire-red-asr-test-models)
trelvo_add_test(offline-fire-red-asr-greedy-search-decoder-test
  SOURCES offline-fire-red-asr-greedy-search-decoder-test.cc
  LIBS trelvo-fire-red-asr-decoder DEPENDS fire-red-asr-test-models)
trelvo_add_test(offline-recognizer-fire-red-asr-impl-test
  SOURCES offline-recognizer-fire-red-asr-impl-test.cc
  LIBS trelvo-fire-red-asr-recognizer DEPENDS fire-red-asr-test-models)
if(TRELVO_BUILD_TESTS)
  trelvo_add_test(trelvo-offline-fire-red-asr-test SOURCES trelvo-offline-fire-red-asr-test.cc
    LIBS nlohmann_json::nlohmann_json LABELS program
    DEPENDS trelvo-offline fire-red-asr-test-models)
endif()
