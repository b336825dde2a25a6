# CTC model families, CTC decoders and the CTC recognizer.

# The padded feature batch of every batched recognizer.
add_library(trelvo-pad-sequence pad-sequence.cc)
target_link_libraries(trelvo-pad-sequence PUBLIC trelvo-runtime)
# Runs of streams of similar lengths, so that the padding of one batch stays bounded.
add_library(trelvo-length-batches length-batches.cc)
target_link_libraries(trelvo-length-batches PUBLIC trelvo-core)

# The nine CTC model families behind OfflineCtcModel.
add_library(trelvo-ctc-models
  offline-brantel-ctc-model.cc
  offline-ctc-model-family.cc
  offline-ctc-model.cc
  offline-dolphin-model.cc
  offline-fire-red-asr-ctc-model.cc
  offline-med-asr-ctc-model.cc
  offline-nemo-enc-dec-ctc-model.cc
  offline-omnilingual-asr-ctc-model.cc
  offline-tdnn-ctc-model.cc
  offline-telespeech-ctc-model.cc
  offline-wenet-ctc-model.cc
)
target_link_libraries(trelvo-ctc-models PUBLIC trelvo-core trelvo-runtime)

add_library(trelvo-ctc-greedy-search-decoder offline-ctc-greedy-search-decoder.cc)
target_link_libraries(trelvo-ctc-greedy-search-decoder PUBLIC trelvo-frontend trelvo-runtime)

# The CTC recognizer; the factory of the recognizer facade creates it.
add_library(trelvo-ctc-recognizer offline-recognizer-ctc-impl.cc)
target_link_libraries(trelvo-ctc-recognizer PUBLIC
  trelvo-core trelvo-ctc-models trelvo-ctc-greedy-search-decoder trelvo-ctc-fst-decoder
  trelvo-pad-sequence trelvo-length-batches)
target_link_libraries(trelvo-recognizer PUBLIC trelvo-ctc-recognizer)

trelvo_add_test(pad-sequence-test SOURCES pad-sequence-test.cc LIBS trelvo-pad-sequence)
trelvo_add_test(length-batches-test SOURCES length-batches-test.cc LIBS trelvo-length-batches)
trelvo_add_test(offline-ctc-greedy-search-decoder-test
  SOURCES offline-ctc-greedy-search-decoder-test.cc LIBS trelvo-ctc-greedy-search-decoder)

set(TRELVO_CTC_TEST_MODELS tokens.txt tones.txt
  brantel-ctc.onnx brantel-ctc-one-input.onnx brantel-ctc-one-output.onnx
  brantel-ctc-int32-lengths.onnx
  dolphin.onnx dolphin-no-mean.onnx dolphin-bad-invstd-size.onnx dolphin-bad-mean-value.onnx
  fire-red-asr-ctc.onnx fire-red-asr-ctc-wrong-type.onnx fire-red-asr-ctc-no-type.onnx
  fire-red-asr-ctc-zero-subsampling.onnx fire-red-asr-ctc-subsampling-2.onnx
  fire-red-asr-ctc-bad-cmvn-sizes.onnx fire-red-asr-ctc-bad-cmvn-value.onnx
  fire-red-asr-ctc-no-cmvn.onnx fire-red-asr-ctc-empty-cmvn.onnx
  medasr-ctc.onnx medasr-ctc-wrong-type.onnx medasr-ctc-hostile-type.onnx
  nemo-ctc.onnx nemo-ctc-nan.onnx nemo-ctc-no-vocab.onnx nemo-ctc-no-subsampling.onnx
  nemo-ctc-zero-subsampling.onnx nemo-ctc-no-normalize-type.onnx nemo-ctc-per-feature.onnx
  nemo-ctc-short-output.onnx nemo-ctc-first-utterance.onnx nemo-ctc-giga-am.onnx
  omnilingual-ctc.onnx
  tdnn-ctc.onnx tdnn-ctc-no-vocab.onnx tdnn-ctc-2d-output.onnx
  telespeech-ctc.onnx
  wenet-ctc.onnx wenet-ctc-no-vocab.onnx wenet-ctc-no-subsampling.onnx
  wenet-ctc-zero-subsampling.onnx wenet-ctc-bad-subsampling.onnx)
trelvo_generate_models(ctc-test-models SCRIPT ctc-test-models.py
  OUTPUTS ${TRELVO_CTC_TEST_MODELS}
  DEPENDS ${PROJECT_SOURCE_DIR}/testing/tonebins.py ${PROJECT_SOURCE_DIR}/testing/nanvariant.py)
trelvo_add_test(offline-ctc-model-test SOURCES offline-ctc-model-test.cc LIBS trelvo-ctc-models
  DEPENDS ctc-test-models)
trelvo_add_test(offline-recognizer-ctc-impl-test SOURCES offline-recognizer-ctc-impl-test.cc
  LIBS trelvo-ctc-recognizer DEPENDS ctc-test-models)
if(TRELVO_BUILD_TESTS)
  trelvo_add_test(trelvo-offline-ctc-test SOURCES trelvo-offline-ctc-test.cc
    LIBS nlohmann_json::nlohmann_json LABELS program
    DEPENDS trelvo-offline ctc-test-models vorn-decoder-test-graphs)
  # The bundled demo model (examples/demo-en-ctc) on its examples and held-out set.
  trelvo_add_test(trelvo-offline-demo-model-test SOURCES trelvo-offline-demo-model-test.cc
    LIBS trelvo-runtime nlohmann_json::nlohmann_json LABELS program DEPENDS trelvo-offline)
endif()
