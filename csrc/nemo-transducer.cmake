# NeMo transducer recognition (plain and token-and-duration models): the three-network
# model, its greedy and modified beam searches, and the NeMo transducer recognizer.

add_library(trelvo-nemo-transducer-model offline-transducer-nemo-model.cc)
target_link_libraries(trelvo-nemo-transducer-model PUBLIC trelvo-core trelvo-runtime)

# Both searches; they share the networks' inputs and the search paths' helpers.
add_library(trelvo-nemo-transducer-decoders
  nemo-hypothesis.cc
  nemo-path-networks.cc
  nemo-search-inputs.cc
  offline-transducer-greedy-search-nemo-decoder.cc
  offline-transducer-modified-beam-search-nemo-decoder.cc
)
target_link_libraries(trelvo-nemo-transducer-decoders PUBLIC
  trelvo-nemo-transducer-model trelvo-transducer-decoder trelvo-context-graph)

set(TRELVO_NEMO_TRANSDUCER_TEST_MODELS tokens.txt tones.txt empty-to-x.fst decoder.onnx
  decoder-wide-states.onnx decoder-batch1.onnx rnnt-encoder.onnx rnnt-encoder-no-vocab.onnx
  rnnt-encoder-bad-layers.onnx rnnt-encoder-no-optional.onnx
  rnnt-encoder-negative-feat-dim.onnx rnnt-encoder-huge-vocab.onnx
  rnnt-encoder-huge-layers.onnx rnnt-encoder-huge-hidden.onnx rnnt-encoder-huge-feat-dim.onnx
  rnnt-encoder-wrong-hidden.onnx rnnt-encoder-zero-layers.onnx rnnt-encoder-zero-hidden.onnx
  rnnt-encoder-long-lengths.onnx rnnt-joiner.onnx rnnt-joiner-batch1.onnx
  rnnt-joiner-no-blank.onnx rnnt-joiner-no-rows.onnx rnnt-joiner-nan.onnx tdt-encoder.onnx
  tdt-joiner.onnx tdt-joiner-batch1.onnx tdt-joiner-no-blank.onnx tdt-joiner-one-duration.onnx
  giga-am-encoder.onnx giga-am-joiner.onnx)
trelvo_generate_models(nemo-transducer-test-models SCRIPT nemo-transducer-test-models.py
  OUTPUTS ${TRELVO_NEMO_TRANSDUCER_TEST_MODELS}
  DEPENDS ${PROJECT_SOURCE_DIR}/testing/tonebins.py ${PROJECT_SOURCE_DIR}/testing/fstgen.py)

trelvo_add_test(offline-transducer-nemo-model-test SOURCES offline-transducer-nemo-model-test.cc
  LIBS trelvo-nemo-transducer-model DEPENDS nemo-transducer-test-models)
trelvo_add_test(nemo-hypothesis-test SOURCES nemo-hypothesis-test.cc
  LIBS trelvo-nemo-transducer-decoders)
trelvo_add_test(offline-transducer-nemo-decoders-test SOURCES offline-transducer-nemo-decoders-test.cc
  LIBS trelvo-nemo-transducer-decoders DEPENDS nemo-transducer-test-models)

# The NeMo transducer recognizer; the factory of the recognizer facade creates it.
add_library(trelvo-nemo-transducer-recognizer offline-recognizer-transducer-nemo-impl.cc)
target_link_libraries(trelvo-nemo-transducer-recognizer PUBLIC
  trelvo-core trelvo-nemo-transducer-decoders trelvo-transducer-recognizer-common)
target_link_libraries(trelvo-recognizer PUBLIC trelvo-nemo-transducer-recognizer)

trelvo_add_test(offline-recognizer-transducer-nemo-impl-test
  SOURCES offline-recognizer-transducer-nemo-impl-test.cc
  LIBS trelvo-nemo-transducer-recognizer DEPENDS nemo-transducer-test-models)
if(TRELVO_BUILD_TESTS)
  trelvo_add_test(trelvo-offline-nemo-transducer-test SOURCES trelvo-offline-nemo-transducer-test.cc
    LIBS nlohmann_json::nlohmann_json LABELS program
    DEPENDS trelvo-offline nemo-transducer-test-models)
endif()
