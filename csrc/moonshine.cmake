# Moonshine, both generations: the models, their greedy searches and recognizers. Also the
# greedy-decoding helpers that FireRedASR shares with them.

add_library(trelvo-seq2seq-greedy seq2seq-greedy.cc)
target_link_libraries(trelvo-seq2seq-greedy PUBLIC trelvo-frontend trelvo-runtime)

add_library(trelvo-moonshine-model offline-moonshine-model.cc offline-moonshine-model-v2.cc)
target_link_libraries(trelvo-moonshine-model PUBLIC trelvo-core trelvo-runtime)

add_library(trelvo-moonshine-decoder
  offline-moonshine-decoder.cc
  offline-moonshine-greedy-search-decoder.cc
  offline-moonshine-v2-greedy-search-decoder.cc
)
target_link_libraries(trelvo-moonshine-decoder PUBLIC
  trelvo-moonshine-model trelvo-seq2seq-greedy trelvo-runtime)

add_library(trelvo-moonshine-recognizer
  offline-recognizer-moonshine-common.cc
  offline-recognizer-moonshine-impl.cc
  offline-recognizer-moonshine-v2-impl.cc
)
target_link_libraries(trelvo-moonshine-recognizer PUBLIC
  trelvo-core trelvo-moonshine-model trelvo-moonshine-decoder trelvo-prompted-decoding)
target_link_libraries(trelvo-recognizer PUBLIC trelvo-moonshine-recognizer)

trelvo_add_test(seq2seq-greedy-test SOURCES seq2seq-greedy-test.cc LIBS trelvo-seq2seq-greedy)

trelvo_generate_models(moonshine-test-models SCRIPT moonshine-test-models.py
  DEPENDS ${PROJECT_SOURCE_DIR}/testing/tonebins.py ${PROJECT_SOURCE_DIR}/testing/tonegraph.py
          ${PROJECT_SOURCE_DIR}/testing/nanvariant.py
  OUTPUTS tokens.txt tokens-v2.txt
          preprocess.onnx preprocess-fails-on-odd.onnx encode.onnx uncached-decode.onnx
          cached-decode.onnx
          encoder.onnx encoder-mask.onnx encoder-fails-on-odd.onnx encoder-batch-2.onnx
          encoder-2d.onnx uncached-decode-nan.onnx
          merged-decoder.onnx merged-decoder-no-mask.onnx merged-decoder-no-cache.onnx
          merged-decoder-nan.onnx
          merged-decoder-few-outputs.onnx merged-decoder-3d-cache.onnx
          merged-decoder-dynamic-heads.onnx)
trelvo_add_test(offline-moonshine-model-test SOURCES offline-moonshine-model-test.cc
  LIBS trelvo-moonshine-model trelvo-core DEPENDS moonshine-test-models)
trelvo_add_test(offline-moonshine-greedy-search-decoder-test
  SOURCES offline-moonshine-greedy-search-decoder-test.cc
  LIBS trelvo-moonshine-decoder DEPENDS moonshine-test-models)
trelvo_add_test(offline-recognizer-moonshine-impl-test
  SOURCES offline-recognizer-moonshine-impl-test.cc
  LIBS trelvo-moonshine-recognizer DEPENDS moonshine-test-models)
if(TRELVO_BUILD_TESTS)
  trelvo_add_test(trelvo-offline-moonshine-test SOURCES trelvo-offline-moonshine-test.cc
    LIBS nlohmann_json::nlohmann_json LABELS program
    DEPENDS trelvo-offline moonshine-test-models)
endif()
