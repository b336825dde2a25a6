# Recognizer core: configuration records, streams, results, token table, factory.

# The feature settings record and the text form of every record: shared with the
# speaker-diarization program, which must not link the recognizer core.
add_library(trelvo-feature-config
  config-text.cc
  feature-extractor-config.cc
)
target_link_libraries(trelvo-feature-config PUBLIC trelvo-runtime vorn-native-fbank)

add_library(trelvo-core
  config-checks.cc
  offline-brantel-ctc-model-config.cc
  offline-canary-model-config.cc
  offline-cohere-transcribe-model-config.cc
  offline-ctc-fst-decoder-config.cc
  offline-dolphin-model-config.cc
  offline-fire-red-asr-ctc-model-config.cc
  offline-fire-red-asr-model-config.cc
  offline-funasr-nano-model-config.cc
  offline-lm-config.cc
  offline-med-asr-ctc-model-config.cc
  offline-model-config.cc
  offline-moonshine-model-config.cc
  offline-nemo-enc-dec-ctc-model-config.cc
  offline-omnilingual-asr-ctc-model-config.cc
  offline-paraformer-model-config.cc
  offline-qwen3-asr-model-config.cc
  offline-recognition-result.cc
  offline-recognizer-config.cc
  offline-recognizer-impl.cc
  offline-sense-voice-model-config.cc
  offline-stream.cc
  offline-tdnn-model-config.cc
  offline-transducer-model-config.cc
  offline-wenet-ctc-model-config.cc
  offline-whisper-model-config.cc
  qnn-config.cc
  symbol-table.cc
  token-lookup.cc
)
# The base of the recognizer implementations owns the text post-processing stages.
target_link_libraries(trelvo-core
  PUBLIC trelvo-feature-config trelvo-frontend trelvo-runtime trelvo-text-normalizers)

trelvo_add_test(offline-recognizer-config-test SOURCES offline-recognizer-config-test.cc
                LIBS trelvo-core)
trelvo_add_test(offline-recognition-result-test SOURCES offline-recognition-result-test.cc
                LIBS trelvo-core nlohmann_json::nlohmann_json)
trelvo_add_test(symbol-table-test SOURCES symbol-table-test.cc LIBS trelvo-core)
trelvo_add_test(offline-stream-test SOURCES offline-stream-test.cc LIBS trelvo-core)
trelvo_add_test(token-lookup-test SOURCES token-lookup-test.cc LIBS trelvo-core)

# The facade and the factory: above the model families, which link only the core.
add_library(trelvo-recognizer
  offline-recognizer-factory.cc
  offline-recognizer.cc
)
target_link_libraries(trelvo-recognizer PUBLIC trelvo-core)

trelvo_generate_models(offline-recognizer-test-models
  SCRIPT offline-recognizer-test-models.py
  OUTPUTS brantel2.onnx conformer.onnx paraformer.onnx nemo-rnnt.onnx nemo-hybrid.onnx
          nemo-ctc.onnx telespeech.onnx whisper-large.onnx whisp.onnx unknown.onnx no-type.onnx
          hostile.onnx)
trelvo_add_test(offline-recognizer-test SOURCES offline-recognizer-test.cc
                LIBS trelvo-recognizer
                DEPENDS offline-recognizer-test-models itn-test-fsts zizizud-test-fsts)
