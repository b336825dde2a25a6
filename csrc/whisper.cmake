# Whisper: the timestamp algorithms, the encoder-decoder model with its language table,
# the greedy search and the recognizer.

add_library(trelvo-whisper-timestamps offline-whisper-timestamps.cc)
target_link_libraries(trelvo-whisper-timestamps PUBLIC trelvo-runtime)
trelvo_add_test(offline-whisper-timestamps-test SOURCES offline-whisper-timestamps-test.cc
                LIBS trelvo-whisper-timestamps)

add_library(trelvo-whisper-model offline-whisper-model.cc)
target_link_libraries(trelvo-whisper-model PUBLIC trelvo-core trelvo-runtime)

trelvo_generate_models(whisper-test-models SCRIPT whisper-test-models.py
  DEPENDS ${PROJECT_SOURCE_DIR}/testing/tonebins.py
  OUTPUTS tokens.txt tokens-no-two.txt
          encoder.onnx encoder-en.onnx encoder-ctx8.onnx encoder-fails-on-odd-frames.onnx
          encoder-no-eot.onnx encoder-bad-n-mels.onnx encoder-bad-sot-sequence.onnx
          encoder-short-sot-sequence.onnx encoder-en-empty-sot-sequence.onnx
          encoder-lang-mismatch.onnx encoder-eot-outside.onnx encoder-lang-outside.onnx
          encoder-eot-after-no-timestamps.onnx encoder-no-alignment-heads.onnx
          encoder-bad-alignment-heads.onnx encoder-huge-n-mels.onnx encoder-n-mels-100.onnx
          encoder-huge-ctx.onnx encoder-huge-state.onnx
          decoder.onnx decoder-attention.onnx decoder-ctx8.onnx decoder-ctx0.onnx
          decoder-narrow-logits.onnx decoder-narrow-dynamic-logits.onnx
          decoder-attention-3d.onnx decoder-attention-batch0.onnx decoder-attention-f16.onnx
          decoder-attention-no-rows.onnx decoder-logits-26.onnx decoder-nan.onnx)
trelvo_add_test(offline-whisper-model-test SOURCES offline-whisper-model-test.cc
                LIBS trelvo-whisper-model DEPENDS whisper-test-models)

add_library(trelvo-whisper-decoder offline-whisper-greedy-search-decoder.cc)
target_link_libraries(trelvo-whisper-decoder PUBLIC
  trelvo-whisper-model trelvo-whisper-timestamps trelvo-frontend trelvo-runtime)
trelvo_add_test(offline-whisper-greedy-search-decoder-test
                SOURCES offline-whisper-greedy-search-decoder-test.cc
                LIBS trelvo-whisper-decoder DEPENDS whisper-test-models)

add_library(trelvo-whisper-recognizer
  offline-recognizer-whisper-impl.cc
  offline-whisper-language-candidates.cc
)
target_link_libraries(trelvo-whisper-recognizer PUBLIC
  trelvo-core trelvo-whisper-model trelvo-whisper-decoder trelvo-search-math)
target_link_libraries(trelvo-recognizer PUBLIC trelvo-whisper-recognizer)
trelvo_add_test(offline-recognizer-whisper-impl-test SOURCES offline-recognizer-whisper-impl-test.cc
                LIBS trelvo-whisper-recognizer DEPENDS whisper-test-models)
if(TRELVO_BUILD_TESTS)
  trelvo_add_test(trelvo-offline-whisper-test SOURCES trelvo-offline-whisper-test.cc
    LIBS nlohmann_json::nlohmann_json LABELS program
    DEPENDS trelvo-offline whisper-test-models)
endif()
