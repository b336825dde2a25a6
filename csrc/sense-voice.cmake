# SenseVoice recognition: model and the recognizer (a header-only class the factory builds);
# decoding is CTC greedy search, the front end that of Paraformer.

add_library(trelvo-sense-voice-model offline-sense-voice-model.cc)
target_link_libraries(trelvo-sense-voice-model PUBLIC trelvo-core trelvo-runtime)

add_library(trelvo-sense-voice-recognizer INTERFACE)
target_link_libraries(trelvo-sense-voice-recognizer INTERFACE
  trelvo-core trelvo-lfr-common trelvo-sense-voice-model trelvo-ctc-greedy-search-decoder)
target_link_libraries(trelvo-recognizer PUBLIC trelvo-sense-voice-recognizer)

set(TRELVO_SENSE_VOICE_TEST_MODELS tokens.txt nano-tokens.txt tones.txt
  sense-voice.onnx sense-voice-normalized-samples.onnx sense-voice-nano.onnx
  sense-voice-lowercase-nano.onnx sense-voice-no-blank-id.onnx sense-voice-bad-blank-id.onnx
  sense-voice-no-with-itn.onnx sense-voice-no-lang-yue.onnx sense-voice-bad-inv-stddev.onnx
  sense-voice-short-cmvn.onnx sense-voice-three-inputs.onnx sense-voice-2d-scores.onnx
  sense-voice-nan.onnx)
trelvo_generate_models(sense-voice-test-models SCRIPT sense-voice-test-models.py
  OUTPUTS ${TRELVO_SENSE_VOICE_TEST_MODELS}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/lfr-test-graph.py ${PROJECT_SOURCE_DIR}/testing/nanvariant.py)

trelvo_add_test(offline-sense-voice-model-test SOURCES offline-sense-voice-model-test.cc
  LIBS trelvo-sense-voice-model DEPENDS sense-voice-test-models)
trelvo_add_test(offline-recognizer-sense-voice-impl-test
  SOURCES offline-recognizer-sense-voice-impl-test.cc
  LIBS trelvo-sense-voice-recognizer DEPENDS sense-voice-test-models)
if(TRELVO_BUILD_TESTS)
  trelvo_add_test(trelvo-offline-sense-voice-test SOURCES trelvo-offline-sense-voice-test.cc
    LIBS nlohmann_json::nlohmann_json LABELS program
    DEPENDS trelvo-offline sense-voice-test-models)
endif()
