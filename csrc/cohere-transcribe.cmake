# Cohere Transcribe: the encoder-decoder model with its key/value cache, its greedy
# search and its recognizer.

add_library(trelvo-cohere-transcribe-model offline-cohere-transcribe-model.cc)
target_link_libraries(trelvo-cohere-transcribe-model PUBLIC trelvo-core trelvo-runtime)

add_library(trelvo-cohere-transcribe-decoder offline-cohere-transcribe-greedy-search-decoder.cc)
target_link_libraries(trelvo-cohere-transcribe-decoder PUBLIC
  trelvo-cohere-transcribe-model trelvo-frontend trelvo-runtime)

add_library(trelvo-cohere-transcribe-recognizer offline-recognizer-cohere-transcribe-impl.cc)
target_link_libraries(trelvo-cohere-transcribe-recognizer PUBLIC
  trelvo-core trelvo-cohere-transcribe-model trelvo-cohere-transcribe-decoder
  trelvo-prompted-decoding)
target_link_libraries(trelvo-recognizer PUBLIC trelvo-cohere-transcribe-recognizer)

trelvo_generate_models(cohere-transcribe-test-models SCRIPT cohere-transcribe-test-models.py
  DEPENDS ${PROJECT_SOURCE_DIR}/testing/tonebins.py ${PROJECT_SOURCE_DIR}/testing/tonegraph.py
          ${PROJECT_SOURCE_DIR}/testing/nanvariant.py
  OUTPUTS tokens.txt tokens-no-eos.txt tokens-no-nopnc.txt tokens-no-de.txt tokens-no-two.txt
          encoder.onnx encoder-type-inside.onnx encoder-type-underscore.onnx
          encoder-type-capitals.onnx encoder-no-type.onnx encoder-3d.onnx encoder-dynamic.onnx
          encoder-fails-on-odd-frames.onnx
          decoder.onnx decoder-4d.onnx decoder-3-layers.onnx decoder-dynamic.onnx
          decoder-nan.onnx)
trelvo_add_test(offline-cohere-transcribe-model-test
  SOURCES offline-cohere-transcribe-model-test.cc
  LIBS trelvo-cohere-transcribe-model DEPENDS cohere-transcribe-test-models)
trelvo_add_test(offline-cohere-transcribe-greedy-search-decoder-test
  SOURCES offline-cohere-transcribe-greedy-search-decoder-test.cc
  LIBS trelvo-cohere-transcribe-decoder DEPENDS cohere-transcribe-test-models)
trelvo_add_test(offline-recognizer-cohere-transcribe-impl-test
  SOURCES offline-recognizer-cohere-transcribe-impl-test.cc
  LIBS trelvo-cohere-transcribe-recognizer DEPENDS cohere-transcribe-test-models)
if(TRELVO_BUILD_TESTS)
  trelvo_add_test(trelvo-offline-cohere-transcribe-test
    SOURCES trelvo-offline-cohere-transcribe-test.cc
    LIBS nlohmann_json::nlohmann_json LABELS program
    DEPENDS trelvo-offline cohere-transcribe-test-models)
endif()
