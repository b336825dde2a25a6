# Transducer recognition: the stateless transducer model, its greedy and modified beam
# searches, language-model rescoring with LODR, and the transducer recognizer.

# Numeric helpers of the beam searches (also usable by other families' candidate lists).
add_library(trelvo-search-math log-softmax.cc)
target_include_directories(trelvo-search-math PUBLIC ${PROJECT_SOURCE_DIR})

# What every transducer decoder shares: the decoder interface and result
# (offline-transducer-decoder.h), search paths and the packed encoder output.
add_library(trelvo-transducer-decoder hypothesis.cc packed-sequence.cc)
target_link_libraries(trelvo-transducer-decoder PUBLIC trelvo-search-math trelvo-runtime)

foreach(name log-softmax topk-index)
  trelvo_add_test(${name}-test SOURCES ${name}-test.cc LIBS trelvo-search-math)
endforeach()
foreach(name hypothesis packed-sequence)
  trelvo_add_test(${name}-test SOURCES ${name}-test.cc LIBS trelvo-transducer-decoder)
endforeach()

# What the stateless and NeMo transducer recognizers share: the padded feature batch, the
# conversion of decoder results and the hotwords of the file and of single streams.
add_library(trelvo-transducer-recognizer-common offline-recognizer-transducer-common.cc)
target_link_libraries(trelvo-transducer-recognizer-common PUBLIC
  trelvo-core trelvo-hotwords trelvo-context-graph trelvo-pad-sequence trelvo-transducer-decoder
  trelvo-length-batches)
trelvo_add_test(offline-recognizer-transducer-common-test
  SOURCES offline-recognizer-transducer-common-test.cc LIBS trelvo-transducer-recognizer-common)

# The stateless transducer: its three networks, language-model rescoring with LODR, the
# greedy and modified beam searches, and the recognizer the factory creates.
add_library(trelvo-transducer-model offline-transducer-model.cc)
target_link_libraries(trelvo-transducer-model PUBLIC trelvo-core trelvo-runtime)

add_library(trelvo-lm lodr-fst.cc offline-lm.cc offline-rnn-lm.cc)
target_link_libraries(trelvo-lm PUBLIC trelvo-core trelvo-transducer-decoder zizizud)

add_library(trelvo-transducer-decoders
  offline-transducer-greedy-search-decoder.cc
  offline-transducer-modified-beam-search-decoder.cc)
target_link_libraries(trelvo-transducer-decoders PUBLIC
  trelvo-transducer-model trelvo-transducer-decoder trelvo-lm trelvo-context-graph)

add_library(trelvo-transducer-recognizer offline-recognizer-transducer-impl.cc)
target_link_libraries(trelvo-transducer-recognizer PUBLIC
  trelvo-transducer-recognizer-common trelvo-transducer-decoders)
target_link_libraries(trelvo-recognizer PUBLIC trelvo-transducer-recognizer)

set(TRELVO_TRANSDUCER_TEST_MODELS tokens.txt bpe.vocab
  encoder.onnx encoder-int32.onnx encoder-float-lengths.onnx encoder-long-lengths.onnx
  decoder.onnx decoder-int32.onnx decoder-no-context-size.onnx decoder-context-size-0.onnx
  decoder-context-size-3.onnx decoder-context-size-1e8.onnx
  joiner.onnx joiner-wide.onnx joiner-dynamic-wide.onnx joiner-nan.onnx lm.onnx
  lodr.fst lodr-cycle.fst lodr-unsorted.fst lodr-no-backoff.fst lodr-backoff-500.fst
  lodr-chain-64.fst lodr-chain-65.fst)
trelvo_generate_models(transducer-test-models SCRIPT transducer-test-models.py
  OUTPUTS ${TRELVO_TRANSDUCER_TEST_MODELS}
  DEPENDS ${PROJECT_SOURCE_DIR}/testing/tonebins.py ${PROJECT_SOURCE_DIR}/testing/fstgen.py)
trelvo_add_test(offline-transducer-model-test SOURCES offline-transducer-model-test.cc
  LIBS trelvo-transducer-model DEPENDS transducer-test-models)
trelvo_add_test(offline-transducer-greedy-search-decoder-test
  SOURCES offline-transducer-greedy-search-decoder-test.cc
  LIBS trelvo-transducer-decoders DEPENDS transducer-test-models)
trelvo_add_test(offline-transducer-modified-beam-search-decoder-test
  SOURCES offline-transducer-modified-beam-search-decoder-test.cc
  LIBS trelvo-transducer-decoders DEPENDS transducer-test-models)
trelvo_add_test(offline-lm-test SOURCES offline-lm-test.cc LIBS trelvo-lm
  DEPENDS transducer-test-models)
trelvo_add_test(offline-recognizer-transducer-impl-test
  SOURCES offline-recognizer-transducer-impl-test.cc
  LIBS trelvo-transducer-recognizer DEPENDS transducer-test-models)
if(TRELVO_BUILD_TESTS)
  trelvo_add_test(trelvo-offline-transducer-test SOURCES trelvo-offline-transducer-test.cc
    LIBS nlohmann_json::nlohmann_json LABELS program
    DEPENDS trelvo-offline transducer-test-models)
endif()
